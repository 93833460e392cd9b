// The install's steps on the program's side, and the periodic check.
#include "updates/host_shell.h"

namespace brevora {

Done HostShell::tear_down_for_install() { return brevora::tear_down_for_install(options_.teardown, *options_.log); }

Done HostShell::install_update(const OfferedUpdate& offered, const std::string& bytes) {
  return install_update_archive(options_.target, offered, bytes, *options_.log);
}

void HostShell::restart_into_new_version() {
  const std::filesystem::path executable = options_.target.executable();
  // A program inside an application bundle would be reopened through its bundle; this system
  // has no such thing, so that road ends in a plain restart.
  const auto macos = executable.parent_path();
  if (macos.filename() == "MacOS" && macos.parent_path().filename() == "Contents" &&
      macos.parent_path().parent_path().extension() == ".app") {
    options_.log->line(
        "update: macOS did not open the new version (only macOS opens an app through NSWorkspace); restarting instead");
  }
  if (options_.restart) options_.restart(executable);
}

void HostShell::reopen_after_failed_install() { brevora::reopen_after_failed_install(options_.teardown); }

PeriodicCheck::PeriodicCheck(std::function<void()> check, bool enabled, std::chrono::milliseconds period) {
  if (!enabled) return;
  thread_ = std::thread([this, check = std::move(check), period] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      check();
      lock.lock();
      wake_.wait_for(lock, period, [this] { return stopping_; });
    }
  });
}

PeriodicCheck::~PeriodicCheck() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace brevora
