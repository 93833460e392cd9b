#pragma once
// Reads a pipe line by line through a fixed buffer.
#include <chrono>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace brevora::platform {

class LineReader {
 public:
  enum class Result { line, end, error, timed_out };

  explicit LineReader(UniqueFd fd, size_t buffer_size = 8192) : fd_(std::move(fd)), capacity_(buffer_size) {}

  // Reads up to and including the next LF, or to the end of the input (a last line without LF is
  // given as a line). With a limit, gives timed_out when no whole line arrived in time.
  Result read_line(std::string& line, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  int last_error() const { return last_error_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  size_t capacity_;
  std::string buffered_;
  bool at_end_ = false;
  int last_error_ = 0;
};

}  // namespace brevora::platform
