#pragma once
// Keeps secrets out of what the tool, the local server and the apps write before it reaches app.log,
// the Logs view or the page. Two kinds are hidden:
// - every token this program has handed out or read, in every encoding a line carries it (plain,
//   JSON-escaped, %-encoded once or twice, in quotes), also when line breaks cut it into pieces;
// - credentials recognised by their form (secret_rules.h): the token after "Bearer", the credential
//   after an Authorization scheme, the values of credential names, the user part of a URL.
// Lines are hidden one at a time and never held back: what a line leaves open (a known token's start
// at its end, a name whose value is on the next line) is carried into the lines after it.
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

#include "logs/secret_rules.h"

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
// A whole text, line by line as a LineRedactor reads it; its line breaks stay where they were.
std::string redact_secrets(const std::string& text);

// A line ending in the start of a known token (at least kShortestCutTokenStart characters of it,
// beginning where a word may begin) has that start hidden at once, and the rest of the token at the
// start of the lines after it, however many lines it spans.
inline constexpr size_t kShortestCutTokenStart = 4;

// What one line leaves open for the next.
struct CarriedSecrets {
  struct TokenStart {
    std::string token;
    size_t seen = 0;  // how much of it the lines so far ended in
  };
  std::vector<TokenStart> token_starts;
  AwaitedValue awaited = AwaitedValue::none;
};

// The same, for a stream read one line at a time (the output of a child, a log file being followed).
class LineRedactor {
 public:
  //! The line (without its line break) with what it holds of a secret hidden.
  std::string Next(std::string_view line);
  //! The next line does not follow the last one (the reader skipped or started over).
  void Reset() { carried_ = CarriedSecrets{}; }

 private:
  CarriedSecrets carried_;
  std::vector<std::string> tokens_;  // the tokens known, copied again only when they change
  std::optional<uint64_t> tokens_seen_;
};

}  // namespace brevora
