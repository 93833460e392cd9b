/*
 * Ends session calls that are still running when the window closes. Children are held weakly with
 * their grace time, so a call that is over needs no unregistering. stop_all() first turns the
 * entries into owning references under the register's mutex, then waits for and stops each child
 * with only that child's own mutex taken.
 */
#include "session/desktop_children.h"

#include <algorithm>
#include <thread>

namespace brevora {

bool wait_child_exit(const std::shared_ptr<GuardedChild>& child, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(child->mutex);
      child->child.poll_exit();
      if (child->child.reaped || child->child.exit_code) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void DesktopChildren::register_child(const std::shared_ptr<GuardedChild>& child, std::chrono::milliseconds grace) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Expired entries are dropped only here, so size() can still count a child that is gone.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.child.expired(); }),
                 entries_.end());
  entries_.push_back(Entry{child, grace});
}

size_t DesktopChildren::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void DesktopChildren::stop_all() {
  std::vector<std::pair<std::shared_ptr<GuardedChild>, std::chrono::milliseconds>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      if (auto child = entry.child.lock()) taken.emplace_back(std::move(child), entry.grace);
    }
  }
  // All graces count from one start, shortest first: with 0, 5000 and 5000 ms, the first child is
  // stopped at once and the other two after about 5 s, not 10.
  std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  const auto start = std::chrono::steady_clock::now();
  for (auto& [child, grace] : taken) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    auto remaining = std::max(std::chrono::milliseconds(0), grace - elapsed);
    wait_child_exit(child, remaining);
    std::lock_guard<std::mutex> lock(child->mutex);
    Done stopped = child->child.stop();
    (void)stopped;
  }
}

}  // namespace brevora
