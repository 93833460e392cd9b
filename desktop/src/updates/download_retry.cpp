// The retry rule of the update download and the log line units.
#include "updates/download_retry.h"

#include <cstdio>

namespace brevora {

namespace {

// Compared byte for byte, trailing space included: if the updater's wording changes, no failed
// download is retried.
constexpr std::string_view kStatusPrefix = "Download request failed with status: ";

// Length of the UTF-8 white-space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // `s` must not be empty; both loops in retry_delay test that first.
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view multi[] = {
      "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto m : multi) {
    // substr stops at the end of `s`, so a sequence cut short does not match.
    if (s.substr(0, m.size()) == m) return m.size();
  }
  // U+2000 to U+200A
  if (s.size() >= 3 && c == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8a) {
    return 3;
  }
  return 0;
}

// Accepts a decimal number with at most one leading plus: "503" and "+503" both give 503, while
// "", "+" and "50x" give nothing.
std::optional<std::uint16_t> parse_status(std::string_view token) {
  if (!token.empty() && token[0] == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps `value` from overflowing on long input: "70000" passes 7000
    // and is refused at 70000.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

RetryDecision retry_delay(const std::optional<std::string>& message, std::size_t attempt,
                          const std::vector<std::chrono::milliseconds>& schedule) {
  // compare also differs for a message shorter than the prefix, so the substr below stays in
  // range.
  if (!message || message->compare(0, kStatusPrefix.size(), kStatusPrefix) != 0) return {};
  std::string_view rest = std::string_view(*message).substr(kStatusPrefix.size());
  while (!rest.empty()) {
    auto n = white_space_at(rest);
    if (n == 0) break;
    rest.remove_prefix(n);
  }
  // The status ends at the next white space: "503 Service Unavailable" leaves "503", but "503:"
  // would not parse and so is not retried.
  std::size_t end = 0;
  while (end < rest.size() && white_space_at(rest.substr(end)) == 0) ++end;
  auto status = parse_status(rest.substr(0, end));
  if (!status || (*status != 502 && *status != 503 && *status != 504)) return {};
  // `attempt` starts at 1. With waits of 2, 5 and 10 seconds, failures 1 to 3 get one each and the
  // fourth is exhausted, so at most four requests are made.
  if (attempt >= 1 && attempt <= schedule.size()) return {RetryDecision::retry_after, schedule[attempt - 1]};
  return {RetryDecision::exhausted, {}};
}

std::vector<std::chrono::milliseconds> download_retry_schedule() {
  using namespace std::chrono_literals;
  return {2000ms, 5000ms, 10000ms};
}

std::string log_duration(std::chrono::nanoseconds d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1fs", std::chrono::duration<double>(d).count());
  return buf;
}

std::string log_size(std::uint64_t bytes) {
  char buf[48];
  // 1,572,864 bytes print as "1.5 MB".
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace brevora
