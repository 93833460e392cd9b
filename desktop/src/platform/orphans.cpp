/*
 * A detached thread looks through this program's children once a second and reaps the ended ones
 * that nobody else waits for. Holders are kept apart by a registry under one mutex, which a
 * starter locks before the start and keeps until the holder is registered. foreign_children sorts
 * the same list of children the other way, giving the running ones that are neither holders nor of
 * this session.
 */
#include "platform/orphans.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "platform/proc_table.h"

namespace brevora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a zombie child of this program's own session is left to whoever started it.
constexpr auto kOwnSessionGrace = std::chrono::seconds(30);

// holders_mutex guards both containers.
struct Registry {
  std::mutex holders_mutex;
  std::set<pid_t> holders;
  std::map<pid_t, Clock::time_point> zombies_seen;  // own-session zombies, when first seen
};

// The reaping threads are detached and run on while the process ends, after static objects have
// been destroyed: what they share is therefore never destroyed.
Registry& registry() {
  static Registry* const kept = new Registry;
  return *kept;
}

std::vector<ProcessEntry> children_entries() {
  std::vector<ProcessEntry> entries;
  for (pid_t pid : own_children()) {
    // A child may be gone between the listing and this look at it; it is then left out.
    if (auto entry = process_entry(pid)) entries.push_back(*entry);
  }
  return entries;
}

}  // namespace

void adopt_orphans() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        reap_adopted();
      }
    }).detach();
  });
}

std::unique_lock<std::mutex> lock_holders() { return std::unique_lock<std::mutex>(registry().holders_mutex); }

void register_holder(const std::unique_lock<std::mutex>&, pid_t holder) { registry().holders.insert(holder); }

// Takes the mutex itself, so it must not be called while the lock from lock_holders is held.
void forget_holder(pid_t holder) {
  std::lock_guard<std::mutex> lock(registry().holders_mutex);
  registry().holders.erase(holder);
}

std::vector<pid_t> foreign_children() {
  pid_t own_session = ::getsid(0);
  std::vector<pid_t> found;
  auto entries = children_entries();
  std::lock_guard<std::mutex> lock(registry().holders_mutex);
  for (const auto& entry : entries) {
    if (!entry.zombie && entry.session != own_session && !registry().holders.count(entry.pid)) found.push_back(entry.pid);
  }
  return found;
}

void reap_adopted() {
  pid_t own_session = ::getsid(0);
  // The children are listed before the lock is taken: a holder caught here in the middle of its
  // start is registered by the time the lock is free, and so is skipped below.
  auto entries = children_entries();
  auto now = Clock::now();
  std::lock_guard<std::mutex> lock(registry().holders_mutex);
  std::map<pid_t, Clock::time_point> still_seen;
  for (const auto& entry : entries) {
    if (!entry.zombie || registry().holders.count(entry.pid)) continue;
    if (entry.session == own_session) {
      auto first = registry().zombies_seen.count(entry.pid) ? registry().zombies_seen[entry.pid] : now;
      if (now - first < kOwnSessionGrace) {
        // Only zombies met in this pass are carried over, so the entry of a process reaped
        // elsewhere disappears. One first seen at second 0 is left alone at second 29 and reaped
        // from second 30 on.
        still_seen[entry.pid] = first;
        continue;
      }
    }
    // Waiting for this one pid leaves the holders' exits untouched, and WNOHANG keeps the mutex
    // from being held by a wait.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(entry.pid), &info, WEXITED | WNOHANG);
  }
  registry().zombies_seen.swap(still_seen);
}

}  // namespace brevora::platform
