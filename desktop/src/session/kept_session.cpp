/*
 * Opens a session from a sign-in or a stored token, then keeps that token current until the
 * session ends. Callers and the keeper thread both go through renew(), where the call lock makes
 * them take turns; the state lock guards the token and the flags they share. Callers leave
 * requests in those flags and wake the keeper through changed_, and the keeper picks one piece of
 * work per pass. A call's answer counts only if the session is still kept when it arrives and
 * belongs to the same sign-in.
 */
#include "session/kept_session.h"

#include <thread>

namespace brevora {
namespace {

constexpr const char* kNoLongerKept = "the session is no longer kept";

double system_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

bool same_sign_in(const SessionToken& before, const SessionToken& after) { return before.sign_in_id == after.sign_in_id; }

bool role_moved(const SessionToken& before, const SessionToken& after) {
  // A token without a role id never counts as a move, whichever side lacks it.
  return before.role_id && after.role_id && *before.role_id != *after.role_id;
}

}  // namespace

SessionsProbe sessions_file_probe(std::optional<fs::path> config_directory) {
  return [directory = std::move(config_directory)]() -> std::optional<SessionsFileIdentity> {
    if (!directory) return std::nullopt;
    std::error_code error;
    fs::path path = *directory / "sessions.json";
    auto size = fs::file_size(path, error);
    // A file that cannot be read gives no identity, which the users of the probe take as nothing
    // to compare, not as a change.
    if (error) return std::nullopt;
    auto written = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return SessionsFileIdentity{written, size};
  };
}

SessionDeps default_session_deps(std::shared_ptr<SessionCalls> calls, std::optional<fs::path> config_directory) {
  SessionDeps deps;
  deps.calls = std::move(calls);
  deps.clock = system_seconds;
  deps.sessions_probe = sessions_file_probe(std::move(config_directory));
  return deps;
}

std::string session_end_reason_name(SessionEndReason reason) {
  switch (reason) {
    case SessionEndReason::ended_by_server: return "ended_by_server";
    case SessionEndReason::not_saved: return "not_saved";
    case SessionEndReason::needs_sign_in: return "needs_sign_in";
  }
  return "ended_by_server";
}

std::variant<OpenedSession, SessionOpenFailure> open_kept_session(const std::string& profile,
                                                                  const std::optional<SignInRequest>& sign_in,
                                                                  SessionDeps deps) {
  CallOutcome<SessionToken> opened = sign_in
      ? deps.calls->sign_in(profile, sign_in->endpoint, sign_in->progress, sign_in->cancel)
      : deps.calls->token(profile, false, std::make_shared<CallCancel>());
  // Noted once the call has ended: the sign-in's own write to sessions.json is no change to renew for.
  auto seen = deps.sessions_probe ? deps.sessions_probe() : std::nullopt;
  if (auto* failure = std::get_if<DesktopCallFailure>(&opened)) {
    // Without a sign-in request, these two failures mean that the stored sign-in is unusable and
    // the user must sign in. After a sign-in that was just attempted they are passed on unchanged.
    bool gone = failure->kind == DesktopCallFailure::Kind::ended || failure->kind == DesktopCallFailure::Kind::not_signed_in;
    if (!sign_in && gone) return SessionOpenFailure{NeedsSignIn{}};
    return SessionOpenFailure{*failure};
  }
  return OpenedSession{seen, profile, std::get<SessionToken>(opened), std::move(deps)};
}

// token_pin_ is built from token_, not from the moved-out opened.token; this relies on token_
// being declared before it in the class.
KeptBrowserSession::KeptBrowserSession(OpenedSession opened,
                                       std::function<void(const std::shared_ptr<KeptSession>&, SessionEndReason)> on_ended)
    : profile_(std::move(opened.profile)),
      deps_(std::move(opened.deps)),
      sessions_seen_(opened.sessions_seen),
      token_(std::move(opened.token)),
      token_pin_(token_.access_token),
      on_ended_(std::move(on_ended)) {}

SessionToken KeptBrowserSession::token() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return token_;
}

bool KeptBrowserSession::kept() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return kept_;
}

// Needs the state lock. With expires_at 1000, the token counts as close from clock 700 on (300
// left), but not yet at 699.
bool KeptBrowserSession::close_to_expiry_locked() const { return token_.expires_at - deps_.clock() <= kRenewalMargin; }

std::optional<std::pair<SessionToken, std::optional<SessionsFileIdentity>>> KeptBrowserSession::begin_call() {
  SessionToken old;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!kept_) return std::nullopt;
    call_in_flight_ = true;
    old = token_;
  }
  // Noted before the call, so a change made before it is not lost when the call fails.
  auto seen = deps_.sessions_probe ? deps_.sessions_probe() : std::nullopt;
  // A probe without an answer leaves the earlier identity in place, so a file that is unreadable
  // for a moment is not forgotten.
  if (seen) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    sessions_seen_ = seen;
  }
  return std::make_pair(std::move(old), seen);
}

void KeptBrowserSession::note_sessions_after_call() {
  // A tool that stores what it hands out rewrites sessions.json during the call; counting that as a
  // change would renew again after every renewal.
  auto seen = deps_.sessions_probe ? deps_.sessions_probe() : std::nullopt;
  if (!seen) return;
  std::lock_guard<std::mutex> lock(state_mutex_);
  sessions_seen_ = seen;
}

// The notice is moved out under the lock, so it runs at most once, and not at all after end() has
// cleared it. It runs without the state lock, so it may read the session, but renew() and
// switch_role() still hold the call lock here: calling either of them or sign_out() from the
// notice on the same thread would deadlock.
void KeptBrowserSession::end_by_itself(std::unique_lock<std::mutex>& lock, SessionEndReason reason) {
  kept_ = false;
  auto notice = std::move(on_ended_);
  on_ended_ = nullptr;
  lock.unlock();
  changed_.notify_all();
  if (notice) notice(shared_from_this(), reason);
}

std::optional<SessionEndReason> KeptBrowserSession::ending_reason(const DesktopCallFailure& failure) const {
  switch (failure.kind) {
    case DesktopCallFailure::Kind::ended:
    case DesktopCallFailure::Kind::not_signed_in: return SessionEndReason::ended_by_server;
    case DesktopCallFailure::Kind::not_saved: return SessionEndReason::not_saved;
    default: return std::nullopt;
  }
}

RenewOutcome KeptBrowserSession::renew(RenewKind kind) {
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  // Checked again under the call lock: a caller that waited behind another renewal takes the token
  // that one brought instead of running the tool a second time.
  if (kind == RenewKind::expiring) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (kept_ && !close_to_expiry_locked()) return Renewed{token_, false};
  }
  auto begun = begin_call();
  if (!begun) return NotKept{};
  const SessionToken* old = &begun->first;
  auto answer = deps_.calls->token(profile_, kind == RenewKind::asked, cancel_);
  note_sessions_after_call();

  std::unique_lock<std::mutex> lock(state_mutex_);
  call_in_flight_ = false;
  // end() does not wait for the call lock, so the session may have ended during the call; the
  // answer is then dropped.
  if (!kept_) return NotKept{};
  if (auto* failure = std::get_if<DesktopCallFailure>(&answer)) {
    if (auto reason = ending_reason(*failure)) {
      DesktopCallFailure ended = *failure;
      end_by_itself(lock, *reason);
      return RenewEnded{ended};
    }
    return RenewFailed{*failure};
  }
  SessionToken fresh = std::get<SessionToken>(answer);
  // A different sign-in id means the profile now belongs to another sign-in, whose token must not
  // slip into this session.
  if (!same_sign_in(*old, fresh)) {
    end_by_itself(lock, SessionEndReason::ended_by_server);
    return RenewEnded{DesktopCallFailure{DesktopCallFailure::Kind::ended, ""}};
  }
  token_ = fresh;
  token_pin_ = SecretPin(fresh.access_token);
  // A move from role 3 to 5 is left for the keeper, whose next pass calls follow_role with 5. It
  // answers changed = false even though the token is new, so that token_changed does not fire for
  // the same move.
  if (role_moved(*old, fresh)) {
    pending_role_ = fresh.role_id;
    lock.unlock();
    changed_.notify_all();
    return Renewed{fresh, false};
  }
  return Renewed{fresh, fresh.access_token != old->access_token};
}

CallOutcome<SessionToken> KeptBrowserSession::fresh_token() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!kept_) return DesktopCallFailure::failed(kNoLongerKept);
    // Decided without the call lock, so a token with enough time left is returned at once even
    // while a tool call is running.
    if (!close_to_expiry_locked()) return token_;
  }
  auto outcome = renew(RenewKind::expiring);
  if (auto* renewed = std::get_if<Renewed>(&outcome)) return renewed->token;
  if (auto* failed = std::get_if<RenewFailed>(&outcome)) return failed->failure;
  if (auto* ended = std::get_if<RenewEnded>(&outcome)) return ended->failure;
  return DesktopCallFailure::failed(kNoLongerKept);
}

Outcome<SessionToken> KeptBrowserSession::renewed_token() {
  auto outcome = fresh_token();
  if (auto* failure = std::get_if<DesktopCallFailure>(&outcome)) return fail(failure->user_text());
  return std::get<SessionToken>(outcome);
}

CallOutcome<std::optional<uint32_t>> KeptBrowserSession::switch_role(uint32_t role_id) {
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  std::optional<SessionsFileIdentity> seen_before;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Read before begin_call() overwrites it. Say A was seen and the file is B when the call
    // starts: after a failure A is put back and the keeper still finds the change. Had the file
    // still been A, the identity noted after the call stays.
    seen_before = sessions_seen_;
  }
  auto begun = begin_call();
  if (!begun) return DesktopCallFailure::failed(kNoLongerKept);
  const SessionToken* old = &begun->first;
  auto answer = deps_.calls->switch_role(profile_, role_id);
  note_sessions_after_call();

  std::unique_lock<std::mutex> lock(state_mutex_);
  call_in_flight_ = false;
  if (!kept_) return DesktopCallFailure::failed(kNoLongerKept);
  if (auto* failure = std::get_if<DesktopCallFailure>(&answer)) {
    DesktopCallFailure kept_failure = *failure;
    if (auto reason = ending_reason(kept_failure)) {
      end_by_itself(lock, *reason);
      return kept_failure;
    }
    // A change made before the attempt is still noticed; the attempt's own writes are not.
    if (seen_before != begun->second) sessions_seen_ = seen_before;
    return kept_failure;
  }
  SessionToken fresh = std::get<SessionToken>(answer);
  if (!same_sign_in(*old, fresh)) {
    end_by_itself(lock, SessionEndReason::ended_by_server);
    return DesktopCallFailure{DesktopCallFailure::Kind::ended, ""};
  }
  token_ = fresh;
  token_pin_ = SecretPin(fresh.access_token);
  if (role_moved(*old, fresh)) {
    // The caller learns the new role from the return value; a role still pending from an earlier
    // renewal would send the keeper to an outdated one. An empty value means the role did not
    // move.
    pending_role_.reset();
    return std::optional<uint32_t>(fresh.role_id);
  }
  return std::optional<uint32_t>();
}

std::optional<DesktopCallFailure> KeptBrowserSession::sign_out() {
  std::lock_guard<std::mutex> call_lock(call_mutex_);
  // Ended before the tool runs, so the session stays ended even if signing out fails, and its end
  // notice is not sent.
  end();
  auto answer = deps_.calls->sign_out(profile_);
  if (auto* failure = std::get_if<DesktopCallFailure>(&answer)) return *failure;
  return std::nullopt;
}

// Takes no call lock, so it can cut into a running renewal: cancel_ is the handle that renew()
// passes to the token call.
void KeptBrowserSession::end() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    kept_ = false;
    on_ended_ = nullptr;
  }
  cancel_->cancel();
  changed_.notify_all();
}

void KeptBrowserSession::ask_renewal() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // An ask during a tool call is dropped, not queued. With the default gap of 10 s, after an ask
    // accepted at 0 s one at 4 s is dropped and one at 10 s goes through; dropped asks do not
    // extend the gap.
    if (!kept_ || call_in_flight_) return;
    auto now = deps_.monotonic();
    if (last_ask_ && now - *last_ask_ < deps_.ask_gap) return;
    last_ask_ = now;
    renewal_wanted_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<KeptBrowserSession> start_kept_session(OpenedSession opened, KeptSessionHooks hooks) {
  auto session = std::make_shared<KeptBrowserSession>(std::move(opened), hooks.on_ended);
  // The thread gets only a weak reference, so the keeper does not keep an abandoned session alive
  // beyond its current pass.
  std::thread(keep_session_fresh, std::weak_ptr<KeptBrowserSession>(session), std::move(hooks)).detach();
  return session;
}

void keep_session_fresh(std::weak_ptr<KeptBrowserSession> weak, KeptSessionHooks hooks) {
  using Clock = std::chrono::steady_clock;
  struct Retry {
    Clock::time_point deadline;
    RenewKind kind;
  };
  std::optional<Retry> retry;
  size_t failures = 0;
  for (;;) {
    auto session = weak.lock();
    if (!session) break;
    const SessionDeps& deps = session->deps_;
    std::optional<SessionsFileIdentity> current;
    // A pending retry comes before the file check below, so probing would be wasted.
    if (!retry && deps.sessions_probe) current = deps.sessions_probe();

    std::optional<uint32_t> follow;
    std::optional<RenewKind> renew;
    {
      std::unique_lock<std::mutex> lock(session->state_mutex_);
      if (!session->kept_) break;
      auto now = deps.monotonic();
      auto wait_for = deps.keeper_wait;
      // The order is the priority: a role to follow, a renewal asked for, a retry, expiry, then a
      // changed file. Since a retry outranks expiry, a failing tool is not run again early just
      // because the token is running out.
      if (session->pending_role_) {
        follow = session->pending_role_;
        session->pending_role_.reset();
      } else if (session->renewal_wanted_) {
        session->renewal_wanted_ = false;
        renew = RenewKind::asked;
      } else if (retry) {
        if (now >= retry->deadline) {
          renew = retry->kind;
        } else {
          // The cast cuts off fractions: with 2.7 ms left it gives 2, and the added 1 ms keeps the
          // keeper from waking just before the deadline and looping.
          wait_for = std::min(wait_for, std::chrono::duration_cast<std::chrono::milliseconds>(retry->deadline - now) +
                                            std::chrono::milliseconds(1));
        }
      } else if (session->close_to_expiry_locked()) {
        if (!session->expiring_not_before_ || now >= *session->expiring_not_before_) {
          renew = RenewKind::expiring;
        } else {
          wait_for = std::min(wait_for, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            *session->expiring_not_before_ - now) + std::chrono::milliseconds(1));
        }
      } else if (current && (!session->sessions_seen_ || *session->sessions_seen_ != *current)) {
        auto last = session->last_sessions_renewal_;
        if (!last || now - *last >= deps.sessions_gap) {
          renew = RenewKind::sessions_changed;
          session->last_sessions_renewal_ = now;
        } else {
          wait_for = std::min(wait_for, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            *last + deps.sessions_gap - now) + std::chrono::milliseconds(1));
        }
      }
      if (!follow && !renew) {
        // No predicate is needed: after a notice, a timeout or a spurious wake-up, the next pass
        // judges everything anew.
        session->changed_.wait_for(lock, wait_for);
        continue;
      }
    }

    if (follow) {
      if (hooks.follow_role) hooks.follow_role(session, *follow);
      continue;
    }
    RenewOutcome outcome = session->renew(*renew);
    if (auto* renewed = std::get_if<Renewed>(&outcome)) {
      if (renewed->changed && hooks.token_changed) hooks.token_changed(session, renewed->token);
      retry.reset();
      failures = 0;
      std::lock_guard<std::mutex> lock(session->state_mutex_);
      // A token that is already close to expiry again would make the next pass run the tool at
      // once: the first retry delay lies between two such renewals.
      if (session->close_to_expiry_locked()) {
        auto gap = deps.retry_delays.empty() ? deps.keeper_wait : deps.retry_delays.front();
        session->expiring_not_before_ = deps.monotonic() + gap;
      } else {
        session->expiring_not_before_.reset();
      }
    } else if (auto* failed = std::get_if<RenewFailed>(&outcome)) {
      std::chrono::milliseconds delay = deps.keeper_wait;
      // A closed gate is no failure of the tool, so it does not use up a retry delay. Other
      // failures wait 5 s, 10 s and then 60 s each time by default, until a renewal succeeds.
      if (failed->failure.kind != DesktopCallFailure::Kind::gate_closed) {
        delay = failures < deps.retry_delays.size() ? deps.retry_delays[failures] : deps.late_retry_delay;
        ++failures;
      }
      // The kind is kept, so a renewal that was asked for still asks the tool for a new token on
      // the retry.
      retry = Retry{deps.monotonic() + delay, *renew};
    }
  }
  // RenewEnded and NotKept set no retry; the next pass finds the session no longer kept and leaves
  // the loop to here.
  hooks.follow_role = nullptr;
  hooks.token_changed = nullptr;
}

}  // namespace brevora
