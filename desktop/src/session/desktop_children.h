#pragma once
// The register of running session calls, so closing the window can end every one still running.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "confined_child.h"

namespace brevora {

struct GuardedChild {
  std::mutex mutex;
  ConfinedChild child;
};

// True as soon as the child has ended; looks every 20 ms until the limit has passed.
bool wait_child_exit(const std::shared_ptr<GuardedChild>& child, std::chrono::milliseconds limit);

class DesktopChildren {
 public:
  void register_child(const std::shared_ptr<GuardedChild>& child, std::chrono::milliseconds grace);
  void stop_all();
  size_t size() const;

 private:
  struct Entry {
    std::weak_ptr<GuardedChild> child;
    std::chrono::milliseconds grace;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace brevora
