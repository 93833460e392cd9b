/*
 * Writes session tokens as lines to the local server's input and tracks which role the server has
 * followed. Sending is serialised by handover_mutex_, while the role has its own mutex and
 * condition, so a report can arrive while a caller waits for it. A role switch sends the token,
 * then waits until record_followed_role reports the wanted role or time runs out.
 */
#include "token_pipe.h"

#include <unistd.h>

#include <cerrno>

#include "logs/redact.h"
#include "platform/command.h"
#include "platform/os_error.h"

namespace brevora {

Done TokenPipe::hand_token(const SessionToken& token) {
  platform::ignore_sigpipe();
  std::lock_guard<std::mutex> lock(handover_mutex_);
  if (last_sent_ && last_sent_->access_token == token.access_token) return {};
  // Pinned before it is written, so that an echo of it is hidden at once.
  SecretPin pin(token.access_token);
  std::string line = token_line(token);
  size_t written = 0;
  while (written < line.size()) {
    // A write may take only part of the line, so the loop resumes at the first unwritten byte. A
    // closed input counts as a failed write and is reported as EBADF.
    ssize_t n = input_.valid() ? ::write(input_.get(), line.data() + written, line.size() - written) : -1;
    if (n < 0) {
      if (input_.valid() && errno == EINTR) continue;
      return fail("the local server took no token: " + platform::os_error_text(input_.valid() ? errno : EBADF));
    }
    written += static_cast<size_t>(n);
  }
  // Only the first token sent sets the role, so this test has to come before last_sent_ is
  // assigned.
  if (!last_sent_ && token.role_id) {
    std::lock_guard<std::mutex> role_lock(role_mutex_);
    followed_role_ = token.role_id;
    role_changed_.notify_all();
  }
  // Reached only after the whole line is written, so a failed token is not mistaken for a sent one
  // and can be tried again.
  last_sent_ = token;
  last_sent_pin_ = std::move(pin);  // the token it replaces joins the superseded ones
  return {};
}

Done TokenPipe::send_token(const std::shared_ptr<KeptSession>& session) { return hand_token(session->token()); }

Done TokenPipe::send_token_and_wait(const std::shared_ptr<KeptSession>& session, uint32_t role_id,
                                   std::chrono::milliseconds wait) {
  Done sent = send_token(session);
  if (!sent) return sent;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> lock(role_mutex_);
  // The role is stored state, so a report that arrives before this lock is taken is still seen.
  // Checking again after a timeout accepts one that came just at the deadline.
  while (followed_role_ != role_id) {
    if (role_changed_.wait_until(lock, deadline) == std::cv_status::timeout && followed_role_ != role_id) {
      return fail("it said nothing within " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
    }
  }
  return {};
}

void TokenPipe::record_followed_role(uint32_t role_id) {
  std::lock_guard<std::mutex> lock(role_mutex_);
  followed_role_ = role_id;
  role_changed_.notify_all();
}

std::optional<uint32_t> TokenPipe::followed_role() const {
  std::lock_guard<std::mutex> lock(role_mutex_);
  return followed_role_;
}

}  // namespace brevora
