/*
 * Bytes read from the descriptor gather in buffered_, and each pass of the loop looks there for an
 * LF before it waits or reads again. What a call leaves over, a partial line as well as the
 * dropping state, stays for the next call, so a line cut off by a timeout is finished later.
 * next_line builds on read_line and passes over lines that were too long.
 */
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
    size_t newline = buffered_.find('\n', searched_);
    if (newline != std::string::npos) {
      // The index of the LF is also the line's length without it: with longest_ at 4, "abcd" plus
      // LF passes and "abcde" plus LF is dropped.
      bool dropped = dropping_ || newline > longest_;
      if (!dropped) line.assign(buffered_, 0, newline + 1);
      buffered_.erase(0, newline + 1);
      searched_ = 0;
      dropping_ = false;
      return dropped ? Result::too_long : Result::line;
    }
    searched_ = buffered_.size();
    if (dropping_ || buffered_.size() > longest_) {
      dropping_ = true;
      buffered_.clear();
      searched_ = 0;
    }
    if (at_end_ || !fd_.valid()) {
      if (dropping_) {
        dropping_ = false;
        return Result::too_long;
      }
      if (buffered_.empty()) return Result::end;
      line.swap(buffered_);
      buffered_.clear();
      searched_ = 0;
      return Result::line;
    }
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The deadline is fixed on entry, so trickling bytes or signals do not extend it; a limit of
      // zero gives only what is already buffered.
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

bool LineReader::next_line(std::string& line) {
  for (;;) {
    Result got = read_line(line);
    if (got == Result::too_long) continue;
    return got == Result::line;
  }
}

}  // namespace brevora::platform
