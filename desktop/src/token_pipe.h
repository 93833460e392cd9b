#pragma once
// Every token a local server receives goes through its token pipe: written whole, never the same
// token twice, and with the role the server is known to follow.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "logs/redact.h"
#include "outcome.h"
#include "platform/unique_fd.h"
#include "session/session_types.h"

namespace brevora {

class TokenPipe {
 public:
  explicit TokenPipe(platform::UniqueFd stdin_write) : input_(std::move(stdin_write)) {}

  Done hand_token(const SessionToken& token);
  Done send_token(const std::shared_ptr<KeptSession>& session);
  Done send_token_and_wait(const std::shared_ptr<KeptSession>& session, uint32_t role_id,
                           std::chrono::milliseconds wait);
  void record_followed_role(uint32_t role_id);
  std::optional<uint32_t> followed_role() const;

 private:
  std::mutex handover_mutex_;
  std::optional<SessionToken> last_sent_;
  SecretPin last_sent_pin_;  // the token the server holds now stays hidden while it does
  platform::UniqueFd input_;

  mutable std::mutex role_mutex_;
  std::condition_variable role_changed_;
  std::optional<uint32_t> followed_role_;
};

}  // namespace brevora
