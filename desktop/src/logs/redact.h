#pragma once
// Keeps secrets out of what the tool and the local server write before it reaches app.log or the
// window: the word after "Bearer" and any white space, the values of access_token, refresh_token and
// id_token (in a query string, a form body or JSON, with any spacing), the user part of a URL, and
// every token text this program knows of, also when a line break cuts it in two.
//
// A token still in use (the control token of a running local server, the current token of a kept
// session) is pinned and stays hidden for as long as a pin holds it. Tokens that were superseded
// stay hidden too, but only the newest 64 of them, so a long-running program does not grow without
// bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

inline constexpr size_t kSupersededTokensKept = 64;

// Keeps one token registered while it lives; moving it hands the registration over. When the last
// pin of a token goes, the token joins the superseded ones.
class SecretPin {
 public:
  SecretPin() = default;
  explicit SecretPin(std::string token);
  ~SecretPin();
  SecretPin(SecretPin&& other) noexcept;
  SecretPin& operator=(SecretPin&& other) noexcept;
  SecretPin(const SecretPin&) = delete;
  SecretPin& operator=(const SecretPin&) = delete;

 private:
  void release();
  std::string token_;
};

// Remembers a token text handed to a child among the superseded ones (or leaves it pinned).
void remember_handed_token(const std::string& token);
// A whole text: a secret cut by a line break is found across it, and the break stays where it was.
std::string redact_secrets(const std::string& text);

// The same, for a stream read one line at a time (the output of a child, a log file being followed):
// a line is written before the next one is read, so each reader carries the end of the line before
// into the next one. A line ending in "Bearer" hides the start of the next; a line ending in the
// start of a known token (at least kShortestCutTokenStart characters of it) hides that start at once
// and the rest of the token at the start of the next line.
inline constexpr size_t kShortestCutTokenStart = 8;
class LineRedactor {
 public:
  //! The line (without its line break) with what it holds of a secret hidden.
  std::string Next(std::string_view line);
  //! The next line does not follow the last one (the reader skipped or started over).
  void Reset() { carried_.clear(); }

 private:
  std::string carried_;  // the end of the line before, as it was read
  std::vector<std::string> tokens_;  // the tokens known, copied again only when they change
  std::optional<uint64_t> tokens_seen_;
};

}  // namespace brevora
