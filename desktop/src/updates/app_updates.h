#pragma once
// The update controller: holds the update state, the offered update and the downloaded installer,
// checks the feed and downloads with retries, and sends every change to the window as the event
// "update-state". The feed and the waits are given to it, so tests run it against a loopback feed
// or a scripted one without real sleeps.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "event_sink.h"
#include "updates/host_shell.h"
#include "updates/update_state.h"
#include "updates/updater.h"

namespace brevora {

// What the controller asks of the self-updater.
class UpdateFeed {
 public:
  virtual ~UpdateFeed() = default;
  //! Fails with a text when no updater can be prepared (a rejected endpoint override).
  virtual std::optional<std::string> PrepareFailure() const { return std::nullopt; }
  virtual UpdaterCheck Check() const = 0;
  virtual UpdaterDownload Download(const OfferedUpdate& offered,
                                   const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk)
      const = 0;
};

// The feed of the program: the updater with the configured (or overriding) endpoint.
class UpdaterFeed : public UpdateFeed {
 public:
  UpdaterFeed(UpdaterSettings settings, std::optional<std::string> rejected_override)
      : updater_(std::move(settings)), rejected_(std::move(rejected_override)) {}
  std::optional<std::string> PrepareFailure() const override { return rejected_; }
  UpdaterCheck Check() const override { return updater_.Check(); }
  UpdaterDownload Download(const OfferedUpdate& offered,
                           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk)
      const override {
    return updater_.Download(offered, on_chunk);
  }

 private:
  Updater updater_;
  std::optional<std::string> rejected_;
};

struct AppUpdatesOptions {
  std::shared_ptr<const UpdateFeed> feed;
  std::shared_ptr<EventSink> events;
  std::function<void(const std::string&)> log;  // the shell log; may drop lines
  bool enabled = false;
  std::vector<std::chrono::milliseconds> retry_schedule;
  std::function<void(std::chrono::milliseconds)> sleep;  // between download attempts
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::int64_t()> wall_seconds;  // for "checked_at"
  std::shared_ptr<InstallHost> host;            // none: nothing can be installed
};

// How an install ended for its caller: refused (nothing changed), failed (the outcome is in the
// state), or restarting into the new version (the caller gets no answer).
struct InstallResult {
  std::optional<std::string> refused;
  bool restarting = false;
};

class AppUpdates {
 public:
  explicit AppUpdates(AppUpdatesOptions options);

  //! A copy of the state.
  UpdateState State() const;
  //! False when updates are off for the whole run.
  bool Enabled() const { return options_.enabled; }
  //! Checks the feed unless updates are off or the controller is busy; answers the state after it.
  UpdateState Check();
  //! Downloads the offered update; a refusal text when none is offered. The outcome is in the state.
  std::optional<std::string> Download();
  //! Stops what runs, puts the downloaded update in place and restarts into it; a failure reopens
  //! the gate and ends in `Failed` at stage install.
  InstallResult Install();
  //! Sets `Failed`, dropping the offered update and the installer.
  void Fail(const std::string& version, const std::string& reason, UpdateStage stage);

 private:
  void SetAndEmit(UpdateState state);  // lock held

  AppUpdatesOptions options_;
  mutable std::mutex mutex_;
  std::optional<OfferedUpdate> pending_;
  std::optional<std::string> downloaded_;
  UpdateState state_;
};

// Checks at once and then once every period for as long as the result lives; with updates off it
// never checks. A check that finds the controller busy counts as a check.
std::shared_ptr<PeriodicCheck> check_periodically(std::shared_ptr<AppUpdates> updates, std::chrono::milliseconds period);

}  // namespace brevora
