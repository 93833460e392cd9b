/*
 * Interprets the text of two outputs: a live stream of event lines, and the finished error output
 * of a run. The first is a blocking loop that makes its callbacks on the calling thread, so a slow
 * callback delays the next read; the second is a single scan. Neither keeps state between calls.
 */
#include "session/server_events.h"

#include "logs/redact.h"
#include "text_util.h"

namespace brevora {

void read_server_events(platform::LineReader& output, const std::function<void()>& on_rejected,
                        const std::function<void(uint32_t)>& on_role) {
  static const std::string rejected = R"({"event":"token_rejected"})";
  static const std::string followed = R"({"event":"role_followed","role_id":)";
  std::string line;
  while (output.next_line(line)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) continue;
    // Events are matched byte for byte, so the same JSON with added spaces is ignored.
    if (line == rejected) {
      on_rejected();
      continue;
    }
    if (line.size() > followed.size() + 1 && line.compare(0, followed.size(), followed) == 0 && line.back() == '}') {
      std::string digits = line.substr(followed.size(), line.size() - followed.size() - 1);
      // The line {"event":"role_followed","role_id":42} leaves "42". Ten digits at most keep
      // stoull from overflowing; 9999999999 passes here and is dropped by the range test below.
      if (digits.empty() || digits.size() > 10 || digits[0] == '0') continue;
      if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
      unsigned long long role = std::stoull(digits);
      if (role >= 1 && role <= 2147483647ull) on_role(static_cast<uint32_t>(role));
    }
  }
}

// Redacted as it is made: the message goes to app.log and to the window.
std::string cli_error_message(const std::string& stderr_bytes) {
  std::string text = redact_secrets(utf8_lossy(stderr_bytes));
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r' && end != std::string::npos) line.pop_back();
    if (line.size() >= 7 && line.compare(0, 7, "Error: ") == 0) return trim_unicode(line.substr(7));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return trim_unicode(text);
}

}  // namespace brevora
