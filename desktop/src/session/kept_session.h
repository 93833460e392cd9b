#pragma once
// One signed-in profile kept while a local server runs for it: its current token, renewed through
// the command-line tool when it nears expiry, when the server rejects it or when the tool's
// sessions.json changes; the role it moved into; and its end, by a caller or by itself when the
// sign-in is gone. Tool calls of one session run one at a time (the call lock, always taken before
// the state lock); the state lock is never held across a tool call, a probe or a callback.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "logs/redact.h"
#include "session/call_failures.h"
#include "session/desktop_calls.h"
#include "session/session_layer.h"
#include "session/session_types.h"

namespace brevora {

namespace fs = std::filesystem;

// What is remembered of sessions.json to notice that it changed; never its content.
struct SessionsFileIdentity {
  fs::file_time_type last_write;
  uintmax_t size = 0;
  bool operator==(const SessionsFileIdentity& other) const {
    return last_write == other.last_write && size == other.size;
  }
  bool operator!=(const SessionsFileIdentity& other) const { return !(*this == other); }
};
using SessionsProbe = std::function<std::optional<SessionsFileIdentity>()>;

// The probe of "<configuration directory>/sessions.json"; none without a directory or a readable file.
SessionsProbe sessions_file_probe(std::optional<fs::path> config_directory);

// The outside services and timings every kept session is made from.
struct SessionDeps {
  std::shared_ptr<SessionCalls> calls;
  std::function<double()> clock;  // wall clock, seconds since the Unix epoch
  SessionsProbe sessions_probe;
  std::vector<std::chrono::milliseconds> retry_delays{std::chrono::seconds(5), std::chrono::seconds(10)};
  std::chrono::milliseconds keeper_wait{5000};
  std::chrono::milliseconds ask_gap{10000};
  std::chrono::milliseconds late_retry_delay{60000};
  // The least time between two renewals for a changed sessions.json: a tool that rewrites the file
  // on every call, or anything else that keeps writing it, must not keep the tool running.
  std::chrono::milliseconds sessions_gap{5000};
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};
SessionDeps default_session_deps(std::shared_ptr<SessionCalls> calls, std::optional<fs::path> config_directory);

inline constexpr double kRenewalMargin = 300;  // seconds

enum class SessionEndReason { ended_by_server, not_saved, needs_sign_in };
std::string session_end_reason_name(SessionEndReason reason);

enum class RenewKind { asked, expiring, sessions_changed };

struct Renewed {
  SessionToken token;
  bool changed = false;
};
struct RenewFailed {
  DesktopCallFailure failure;
};
struct RenewEnded {
  DesktopCallFailure failure;
};
struct NotKept {};
using RenewOutcome = std::variant<Renewed, RenewFailed, RenewEnded, NotKept>;

struct SignInRequest {
  std::string endpoint;
  ProgressSink progress;
  std::shared_ptr<CallCancel> cancel;
};

struct OpenedSession {
  std::optional<SessionsFileIdentity> sessions_seen;
  std::string profile;
  SessionToken token;
  SessionDeps deps;
};

std::variant<OpenedSession, SessionOpenFailure> open_kept_session(const std::string& profile,
                                                                  const std::optional<SignInRequest>& sign_in,
                                                                  SessionDeps deps);

class KeptBrowserSession;

// What a kept session does beyond itself: the end notice, and the keeper's two callbacks.
struct KeptSessionHooks {
  // The session ended by itself (a renewal or switch found the sign-in gone).
  std::function<void(const std::shared_ptr<KeptSession>&, SessionEndReason)> on_ended;
  std::function<void(const std::shared_ptr<KeptSession>&, const SessionToken&)> token_changed;
  std::function<void(const std::shared_ptr<KeptSession>&, uint32_t)> follow_role;
};

class KeptBrowserSession : public KeptSession, public std::enable_shared_from_this<KeptBrowserSession> {
 public:
  KeptBrowserSession(OpenedSession opened, std::function<void(const std::shared_ptr<KeptSession>&, SessionEndReason)> on_ended);

  std::string profile() const override { return profile_; }
  SessionToken token() const override;
  void ask_renewal() override;
  void end() override;
  Outcome<SessionToken> renewed_token() override;
  CallOutcome<std::optional<uint32_t>> switch_role(uint32_t role_id) override;

  CallOutcome<SessionToken> fresh_token();
  RenewOutcome renew(RenewKind kind);
  std::optional<DesktopCallFailure> sign_out() override;
  bool kept() const;

 private:
  friend void keep_session_fresh(std::weak_ptr<KeptBrowserSession>, KeptSessionHooks);
  bool close_to_expiry_locked() const;
  // Marks a call in flight and notes sessions.json; answers the old token and the identity noted.
  std::optional<std::pair<SessionToken, std::optional<SessionsFileIdentity>>> begin_call();
  // Notes sessions.json once a call has ended, so the call's own writes to it are not a change.
  void note_sessions_after_call();
  // Ends the session by itself; called with the state lock held through `lock`, which it releases.
  void end_by_itself(std::unique_lock<std::mutex>& lock, SessionEndReason reason);
  std::optional<SessionEndReason> ending_reason(const DesktopCallFailure& failure) const;

  const std::string profile_;
  const SessionDeps deps_;
  const std::shared_ptr<CallCancel> cancel_ = std::make_shared<CallCancel>();
  std::mutex call_mutex_;
  mutable std::mutex state_mutex_;
  std::condition_variable changed_;
  std::optional<SessionsFileIdentity> sessions_seen_;
  SessionToken token_;
  SecretPin token_pin_;
  std::optional<uint32_t> pending_role_;
  std::optional<std::chrono::steady_clock::time_point> last_ask_;
  std::function<void(const std::shared_ptr<KeptSession>&, SessionEndReason)> on_ended_;
  bool kept_ = true;
  bool renewal_wanted_ = false;
  bool call_in_flight_ = false;
  // Not before this instant does the keeper renew an expiring token again (a tool handing out
  // short-lived tokens must not be run back to back).
  std::optional<std::chrono::steady_clock::time_point> expiring_not_before_;
  // When the keeper last renewed because sessions.json changed.
  std::optional<std::chrono::steady_clock::time_point> last_sessions_renewal_;
};

// Makes the session and starts its keeper thread.
std::shared_ptr<KeptBrowserSession> start_kept_session(OpenedSession opened, KeptSessionHooks hooks);

// The keeper's loop (runs on a thread of its own).
void keep_session_fresh(std::weak_ptr<KeptBrowserSession> weak, KeptSessionHooks hooks);

}  // namespace brevora
