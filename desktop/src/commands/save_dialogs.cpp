// The one-at-a-time line of save dialogs.
#include "commands/save_dialogs.h"

#include <utility>

namespace brevora {

// Lets one dialog open at a time; callbacks run after the lock is released, so they may call back
// into this class without deadlock.
bool SaveDialogs::OpenNow(std::function<void()> open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return false;
    open_ = true;
  }
  open();
  return true;
}

void SaveDialogs::OpenInTurn(std::function<void()> open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) return waiting_.push_back(std::move(open));
    open_ = true;
  }
  open();
}

void SaveDialogs::Closed() {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) {
      open_ = false;
      return;
    }
    // open_ stays true while the turn passes on, so no OpenNow can slip in between.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

}  // namespace brevora
