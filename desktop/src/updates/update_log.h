#pragma once
// The update's lines in the shell log, shared by the controller's feed side and its install side.
// The install start is kept here (under a lock of its own) because it is set by the step that
// writes the installer and read by the steps that start and finish it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "outcome.h"

namespace brevora {

class UpdateLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit UpdateLog(std::function<void(const std::string&)> sink, Clock now = std::chrono::steady_clock::now);

  void line(const std::string& text) const;
  void download_retry(const std::string& message, std::chrono::nanoseconds wait) const;
  void downloaded(std::uint64_t size, std::chrono::nanoseconds took) const;
  //! A line only for a teardown that succeeded.
  void torn_down(const Done& outcome, std::chrono::nanoseconds took) const;
  //! Records the install start, then names the size and the temporary folder.
  void writing_installer(std::uint64_t size, const std::string& temporary_folder);
  void installer_written();
  void installed(const Done& outcome);
  std::chrono::steady_clock::time_point now() const { return now_(); }

 private:
  std::optional<std::chrono::nanoseconds> since_install_start();

  std::function<void(const std::string&)> sink_;
  Clock now_;
  std::mutex install_mutex_;
  std::optional<std::chrono::steady_clock::time_point> install_start_;
};

}  // namespace brevora
