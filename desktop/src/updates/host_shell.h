#pragma once
// What an install needs of the running program: stopping what it runs, putting the new tree in
// place, restarting into it, and, when the install fails, opening the launch gate again. The
// restart itself belongs to the program's start-up (it ends the shell the way the program always
// ends and then runs the new executable), so it is given here as a function.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "outcome.h"
#include "updates/installed_tree.h"
#include "updates/update_log.h"
#include "updates/update_teardown.h"
#include "updates/updater.h"

namespace brevora {

class InstallHost {
 public:
  virtual ~InstallHost() = default;
  virtual Done tear_down_for_install() = 0;
  virtual Done install_update(const OfferedUpdate& offered, const std::string& bytes) = 0;
  virtual void restart_into_new_version() = 0;
  virtual void reopen_after_failed_install() = 0;
};

struct HostShellOptions {
  std::shared_ptr<TeardownState> teardown;
  std::shared_ptr<UpdateLog> log;
  InstallTarget target;
  // Ends the program and starts the given executable in its place.
  std::function<void(const std::filesystem::path& executable)> restart;
};

class HostShell : public InstallHost {
 public:
  explicit HostShell(HostShellOptions options) : options_(std::move(options)) {}
  Done tear_down_for_install() override;
  Done install_update(const OfferedUpdate& offered, const std::string& bytes) override;
  void restart_into_new_version() override;
  void reopen_after_failed_install() override;

 private:
  HostShellOptions options_;
};

// Checks the feed at once and then once every period, on a thread of its own, until destroyed.
// With updates off it never checks.
class PeriodicCheck {
 public:
  PeriodicCheck(std::function<void()> check, bool enabled, std::chrono::milliseconds period);
  ~PeriodicCheck();
  PeriodicCheck(const PeriodicCheck&) = delete;
  PeriodicCheck& operator=(const PeriodicCheck&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

inline constexpr std::chrono::hours kUpdateCheckPeriod{6};

}  // namespace brevora
