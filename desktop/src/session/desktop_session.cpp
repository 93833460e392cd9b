/*
 * Ties the one browser sign-in in flight to the window. begin() cancels an earlier sign-in and
 * makes a new CallCancel the identity of this one; later reports and finish() are matched against
 * it by pointer, so those of a superseded sign-in are ignored. The approval link travels from a
 * progress report into the entry, where open_approval_page() picks it up.
 */
#include "session/desktop_session.h"

namespace brevora {

std::shared_ptr<CallCancel> SignInInFlight::begin() {
  auto cancel = std::make_shared<CallCancel>();
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry_) entry_->cancel->cancel();
  entry_ = Entry{cancel, std::nullopt};
  return cancel;
}

void SignInInFlight::finish(const std::shared_ptr<CallCancel>& cancel) {
  std::lock_guard<std::mutex> lock(mutex_);
  // If sign-in B has replaced A, A's late finish() finds B's pointer here and leaves B in flight.
  if (entry_ && entry_->cancel == cancel) entry_.reset();
}

void SignInInFlight::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry_) entry_->cancel->cancel();
  entry_.reset();
}

bool SignInInFlight::set_approval_link(const std::shared_ptr<CallCancel>& cancel, const std::string& link) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!entry_ || entry_->cancel != cancel) return false;
  entry_->approval_link = link;
  return true;
}

bool SignInInFlight::is_current(const std::shared_ptr<CallCancel>& cancel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_ && entry_->cancel == cancel;
}

bool SignInInFlight::is_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_.has_value();
}

std::optional<std::string> SignInInFlight::approval_link() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entry_ ? entry_->approval_link : std::nullopt;
}

ProgressSink forward_sign_in_progress(std::shared_ptr<EventSink> events, std::shared_ptr<SignInInFlight> sign_ins,
                                      std::shared_ptr<CallCancel> cancel) {
  return [events, sign_ins, cancel](const SignInProgress& progress) {
    if (!events) return;
    if (progress.switched_to) {
      if (sign_ins->is_current(cancel)) events->emit("sign-in-switched-to", *progress.switched_to);
      return;
    }
    if (!progress.user_code || !progress.link) return;
    // The link is stored before the event goes out, so a window that reacts at once already finds
    // it. False means this sign-in is no longer the current one, and its code must not be shown.
    if (!sign_ins->set_approval_link(cancel, *progress.link)) return;
    nlohmann::ordered_json payload;
    payload["user_code"] = *progress.user_code;
    payload["link"] = *progress.link;
    payload["expires_at"] = progress.expires_at;
    events->emit("sign-in-code", payload);
  };
}

Done open_approval_page(UrlOpener& opener, const SignInInFlight& sign_ins) {
  auto link = sign_ins.approval_link();
  if (!link) return fail("no sign-in is waiting for approval");
  Done opened = opener.open(*link);
  if (!opened) return fail("could not open the approval page: " + opened.error());
  return {};
}

}  // namespace brevora
