// The update controller's check and download.
#include "updates/app_updates.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "updates/download_retry.h"

namespace brevora {

namespace {

// Shown once the retry schedule is used up, in place of the feed's own message, which then goes to
// the log alone.
constexpr const char* kTryAgain = "Something went wrong. Try again later.";

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

AppUpdates::AppUpdates(AppUpdatesOptions options) : options_(std::move(options)) {
  if (!options_.wall_seconds) options_.wall_seconds = system_seconds;
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  // With updates off this state stays: Check returns before touching it, and Download refuses
  // because it is not UpdateAvailable.
  state_ = options_.enabled ? UpdateState(UpdateIdle{}) : UpdateState(UpdateUnavailable{UnavailableReason::dev_build});
}

UpdateState AppUpdates::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// The caller holds mutex_, so states are logged and emitted in the order they are set. The log and
// event sinks run under that lock and must not call back into State, Check or Download on the same
// thread, since std::mutex is not recursive.
void AppUpdates::SetAndEmit(UpdateState state) {
  state_ = std::move(state);
  if (options_.log) {
    if (auto* available = std::get_if<UpdateAvailable>(&state_)) {
      options_.log("update: " + available->version + " is available");
    } else if (!std::holds_alternative<UpdateDownloading>(state_)) {
      options_.log("update: " + update_state_diagnostic(state_));
    }
  }
  if (options_.events) options_.events->emit("update-state", update_state_json(state_));
}

UpdateState AppUpdates::Check() {
  if (!options_.enabled) return State();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::holds_alternative<UpdateChecking>(state_) || std::holds_alternative<UpdateDownloading>(state_) ||
        std::holds_alternative<UpdateReady>(state_) || std::holds_alternative<UpdateInstalling>(state_)) {
      return state_;
    }
    // Setting UpdateChecking under the same lock as the busy test claims the check: a second
    // caller gets the state back instead of asking the feed too. The lock is then released, so
    // State still answers while the feed works.
    SetAndEmit(UpdateChecking{});
  }
  std::optional<std::string> prepare_failure = options_.feed->PrepareFailure();
  UpdaterCheck check;
  // After a prepare failure the feed is not asked and `check` keeps its defaults; the return below
  // comes before the switch could read them.
  if (!prepare_failure) check = options_.feed->Check();

  std::lock_guard<std::mutex> lock(mutex_);
  // Whatever the result, an earlier offer ends here; only the `available` case sets a new one.
  pending_.reset();
  downloaded_.reset();
  if (prepare_failure) {
    SetAndEmit(UpdateFailed{std::nullopt, *prepare_failure, UpdateStage::check});
    return state_;
  }
  switch (check.result) {
    case CheckResult::up_to_date: SetAndEmit(UpdateUpToDate{rfc3339_utc(options_.wall_seconds())}); break;
    case CheckResult::not_published: SetAndEmit(UpdateUnavailable{UnavailableReason::not_published}); break;
    case CheckResult::no_build_for_platform:
      SetAndEmit(UpdateUnavailable{UnavailableReason::no_build_for_platform});
      break;
    case CheckResult::failed: SetAndEmit(UpdateFailed{std::nullopt, check.message, UpdateStage::check}); break;
    case CheckResult::available:
      // A feed that answers `available` must also fill `offered`, which is dereferenced here
      // without a test.
      pending_ = check.offered;
      SetAndEmit(UpdateAvailable{check.offered->version, check.offered->notes});
      break;
  }
  return state_;
}

std::optional<std::string> AppUpdates::Download() {
  OfferedUpdate offered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!std::holds_alternative<UpdateAvailable>(state_) || !pending_) {
      return "no update is offered to download (" + update_state_diagnostic(state_) + ")";
    }
    // The copy lets the download run unlocked. pending_ itself stays set for Install, and
    // UpdateDownloading keeps Check from clearing it meanwhile.
    offered = *pending_;
    SetAndEmit(UpdateDownloading{offered.version, 0, std::nullopt});
  }
  const auto started = options_.now();
  // Lock order is marks_mutex first, then mutex_ through the chunk callback; nothing takes them
  // the other way round.
  std::mutex marks_mutex;
  // These marks outlive a failed attempt while `received` starts again at 0. If the first attempt
  // reached 40 percent, the second reports nothing until 41, so progress does not run backwards.
  std::uint64_t last_percent = 0;
  std::uint64_t last_mib = 0;
  for (std::size_t attempt = 0;;) {
    std::uint64_t received = 0;
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
      received += length;
      std::lock_guard<std::mutex> marks(marks_mutex);
      bool report = false;
      if (total && *total != 0) {
        // Dividing first once received * 100 would overflow 64 bits. Normally 512 of 2048 bytes
        // gives 51200 / 2048 = 25.
        std::uint64_t percent = received > std::numeric_limits<std::uint64_t>::max() / 100
                                    ? std::numeric_limits<std::uint64_t>::max() / *total
                                    : received * 100 / *total;
        percent = std::min<std::uint64_t>(percent, 100);
        if (percent > last_percent) last_percent = percent, report = true;
      } else {
        // Without a usable total, progress goes out once per whole MiB: 3,500,000 bytes count as
        // 3.
        std::uint64_t mib = received / 1048576;
        if (mib > last_mib) last_mib = mib, report = true;
      }
      if (report) {
        std::lock_guard<std::mutex> lock(mutex_);
        SetAndEmit(UpdateDownloading{offered.version, received, total});
      }
    };
    // mutex_ must not be held here, because on_chunk locks it for each report.
    auto got = options_.feed->Download(offered, on_chunk);
    if (got.failure == DownloadFailure::none) {
      if (options_.log) {
        options_.log("update: downloaded " + log_size(got.bytes.size()) + " in " +
                     log_duration(options_.now() - started));
      }
      std::lock_guard<std::mutex> lock(mutex_);
      downloaded_ = std::move(got.bytes);
      SetAndEmit(UpdateReady{offered.version, offered.notes});
      return std::nullopt;
    }
    // Counts failed attempts from 1, as retry_delay expects: the first failure takes the first
    // wait of the schedule.
    ++attempt;
    std::optional<std::string> message;
    // Other kinds of failure leave the message empty, which retry_delay answers with
    // not_retryable, so they end the download at once.
    if (got.failure == DownloadFailure::network) message = got.message;
    auto decision = retry_delay(message, attempt, options_.retry_schedule);
    if (decision.kind == RetryDecision::retry_after) {
      if (options_.log) options_.log("update: " + message.value_or("") + "; asking again in " + log_duration(decision.wait));
      // The state stays UpdateDownloading during the wait, so a periodic check still finds the
      // controller busy.
      options_.sleep(decision.wait);
      continue;
    }
    std::string reason = got.message;
    if (decision.kind == RetryDecision::exhausted) {
      if (options_.log) options_.log("update: " + message.value_or("") + "; not asked again");
      reason = kTryAgain;
    }
    Fail(offered.version, reason, UpdateStage::download);
    return std::nullopt;
  }
}

InstallResult AppUpdates::Install() {
  OfferedUpdate offered;
  std::string bytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!std::holds_alternative<UpdateReady>(state_) || !pending_ || !downloaded_ || !options_.host) {
      return {"no update is ready to install (" + update_state_diagnostic(state_) + ")", false};
    }
    offered = *pending_;
    // The installer is moved out, so it serves one install only; after a failure the update must
    // be checked for and downloaded again.
    bytes = std::move(*downloaded_);
    downloaded_.reset();
    SetAndEmit(UpdateInstalling{offered.version});
  }
  // The teardown comes before the tree is replaced, and a failure of either step falls through to
  // the reopening below.
  Done done = options_.host->tear_down_for_install();
  if (done) {
    done = options_.host->install_update(offered, bytes);
    if (done) {
      options_.host->restart_into_new_version();
      return {std::nullopt, true};
    }
  }
  // Reopening comes before Fail, so the host has been told to reopen by the time the window hears
  // of the failure.
  options_.host->reopen_after_failed_install();
  Fail(offered.version, done.error(), UpdateStage::install);
  return {};
}

// Takes mutex_ itself, so it must not be called with the lock held.
void AppUpdates::Fail(const std::string& version, const std::string& reason, UpdateStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.reset();
  downloaded_.reset();
  SetAndEmit(UpdateFailed{version, reason, stage});
}

std::shared_ptr<PeriodicCheck> check_periodically(std::shared_ptr<AppUpdates> updates, std::chrono::milliseconds period) {
  const bool enabled = updates->Enabled();
  // The lambda's shared pointer keeps the controller alive as long as the checking thread can call
  // it.
  return std::make_shared<PeriodicCheck>([updates] { updates->Check(); }, enabled, period);
}

}  // namespace brevora
