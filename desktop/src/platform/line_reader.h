#pragma once
// Reads a pipe line by line through a fixed buffer. Each read is searched only for the bytes it
// added, and a line longer than the limit is dropped whole as it arrives (never held in memory),
// so a child writing one endless line costs neither time nor memory.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace brevora::platform {

// Far above anything the tool and its server print on one line (a token line is a few kilobytes).
inline constexpr size_t kLongestLine = 1u << 20;

class LineReader {
 public:
  enum class Result { line, end, error, timed_out, too_long };

  explicit LineReader(UniqueFd fd, size_t buffer_size = 8192, size_t longest_line = kLongestLine)
      : fd_(std::move(fd)), capacity_(buffer_size), longest_(longest_line) {}

  // Reads up to and including the next LF, or to the end of the input (a last line without LF is
  // given as a line). With a limit, gives timed_out when no whole line arrived in time. A line of
  // more than the longest bytes (its LF not counted) gives too_long once it has ended; reading
  // then goes on with the next line.
  Result read_line(std::string& line, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The next line within the limit, lines past it skipped; false at the end or on a read error.
  bool next_line(std::string& line);
  int last_error() const { return last_error_; }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  size_t capacity_;
  size_t longest_;
  std::string buffered_;
  size_t searched_ = 0;    // bytes of buffered_ known to hold no LF
  bool dropping_ = false;  // within a line past the limit, whose bytes are thrown away
  bool at_end_ = false;
  int last_error_ = 0;
};

}  // namespace brevora::platform
