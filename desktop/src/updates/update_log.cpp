// The update's log lines.
#include "updates/update_log.h"

#include "updates/download_retry.h"

namespace brevora {

// Words the update's progress as log lines for a sink, with times from a replaceable clock.
// writing_installer() records the start that installer_written() and installed() measure from;
// without it both stay silent.
UpdateLog::UpdateLog(std::function<void(const std::string&)> sink, Clock now)
    : sink_(std::move(sink)), now_(std::move(now)) {}

void UpdateLog::line(const std::string& text) const {
  // Calling an empty std::function would throw, so without a sink lines are dropped.
  if (sink_) sink_(text);
}

void UpdateLog::download_retry(const std::string& message, std::chrono::nanoseconds wait) const {
  line("update: " + message + "; asking again in " + log_duration(wait));
}

void UpdateLog::downloaded(std::uint64_t size, std::chrono::nanoseconds took) const {
  line("update: downloaded " + log_size(size) + " in " + log_duration(took));
}

void UpdateLog::torn_down(const Done& outcome, std::chrono::nanoseconds took) const {
  if (outcome) line("update: everything from the shipped tree stopped in " + log_duration(took));
}

void UpdateLog::writing_installer(std::uint64_t size, const std::string& temporary_folder) {
  {
    // The lock ends with this block, before line(), so the sink never runs while it is held.
    std::lock_guard<std::mutex> lock(install_mutex_);
    install_start_ = now_();
  }
  line("update: writing the " + log_size(size) + " update; the temp folder is " + temporary_folder);
}

// The start is left in place, so the time installed() reports includes writing the installer.
std::optional<std::chrono::nanoseconds> UpdateLog::since_install_start() {
  std::lock_guard<std::mutex> lock(install_mutex_);
  if (!install_start_) return std::nullopt;
  return now_() - *install_start_;
}

void UpdateLog::installer_written() {
  if (auto took = since_install_start()) line("update: the installer was written in " + log_duration(*took) + "; starting it");
}

void UpdateLog::installed(const Done& outcome) {
  if (!outcome) return;
  if (auto took = since_install_start()) line("update: the new version was put in place in " + log_duration(*took));
}

}  // namespace brevora
