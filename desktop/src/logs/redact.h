#pragma once
// Keeps secrets out of what the tool and the local server write before it reaches app.log or the
// window: bearer tokens, JSON "access_token" values and every token text this program knows of.
//
// A token still in use (the control token of a running local server, the current token of a kept
// session) is pinned and stays hidden for as long as a pin holds it. Tokens that were superseded
// stay hidden too, but only the newest 64 of them, so a long-running program does not grow without
// bound.
#include <cstddef>
#include <string>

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
std::string redact_secrets(const std::string& text);

}  // namespace brevora
