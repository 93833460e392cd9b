#pragma once
// The cancel flag of a call of the command-line tool, what a browser sign-in reports while it runs,
// and the one browser sign-in in flight.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "session/session_types.h"

namespace brevora {

// The shared cancel flag of one running call of the command-line tool.
class CallCancel {
 public:
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  bool is_cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
};

// What a running browser sign-in reports: an approval line's code and link, or a switch of endpoint.
struct SignInProgress {
  std::optional<std::string> user_code;
  std::optional<std::string> link;
  double expires_at = 0;
  std::optional<std::string> switched_to;
};

// The browser sign-in in flight: at most one, identified by its cancel flag (the object, not its
// value), so a late report or finish of an older sign-in never touches a newer one. The record's
// lock is taken before a flag's lock, never the other way round.
class SignInInFlight {
 public:
  virtual ~SignInInFlight() = default;
  // Registers a new sign-in, cancelling an earlier one, and gives its cancel flag.
  virtual std::shared_ptr<CallCancel> begin();
  // Forgets the sign-in only if it is still this one.
  virtual void finish(const std::shared_ptr<CallCancel>& cancel);
  // Takes the sign-in in flight out and cancels it.
  void cancel();
  // Records the approval page of that sign-in if it is still the one in flight.
  bool set_approval_link(const std::shared_ptr<CallCancel>& cancel, const std::string& link);
  bool is_current(const std::shared_ptr<CallCancel>& cancel) const;
  bool is_waiting() const;
  std::optional<std::string> approval_link() const;

 private:
  struct Entry {
    std::shared_ptr<CallCancel> cancel;
    std::optional<std::string> approval_link;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace brevora
