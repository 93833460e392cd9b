#pragma once
// Which failed downloads are asked again and after how long: only answers 502, 503 and 504, read
// back from the updater's "Download request failed with status: " message, each after the next
// wait of the schedule; and the duration and size texts of the update log lines.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

struct RetryDecision {
  enum Kind { retry_after, exhausted, not_retryable } kind = not_retryable;
  std::chrono::milliseconds wait{0};
};

RetryDecision retry_delay(const std::optional<std::string>& message, std::size_t attempt,
                          const std::vector<std::chrono::milliseconds>& schedule);

// The waits between download attempts.
std::vector<std::chrono::milliseconds> download_retry_schedule();

// "2.0s", "12.3s": seconds with one decimal.
std::string log_duration(std::chrono::nanoseconds d);
// "12.3 MB": bytes / 1,048,576 with one decimal.
std::string log_size(std::uint64_t bytes);

}  // namespace brevora
