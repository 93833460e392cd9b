#include "platform/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace brevora::platform {

LineReader::Result LineReader::read_line(std::string& line, std::optional<std::chrono::milliseconds> limit) {
  line.clear();
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point{};
  std::vector<char> chunk(capacity_);
  for (;;) {
    size_t newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      line = buffered_.substr(0, newline + 1);
      buffered_.erase(0, newline + 1);
      return Result::line;
    }
    if (at_end_ || !fd_.valid()) {
      if (buffered_.empty()) return Result::end;
      line.swap(buffered_);
      buffered_.clear();
      return Result::line;
    }
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Result::timed_out;
      struct pollfd poll_fd = {fd_.get(), POLLIN, 0};
      int rc = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return Result::timed_out;
    }
    ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      return Result::error;
    }
    if (n == 0) {
      at_end_ = true;
      continue;
    }
    buffered_.append(chunk.data(), static_cast<size_t>(n));
  }
}

}  // namespace brevora::platform
