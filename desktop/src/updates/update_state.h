#pragma once
// Where the self-update stands, as one value: its JSON form is the contract with the page's update
// dialog (event "update-state" and the update commands' answers) and its diagnostic text appears
// in log lines and refusals.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace brevora {

enum class UpdateStage { check, download, install };
enum class UnavailableReason { dev_build, linux_package, not_installed, no_build_for_platform, not_published };

struct UpdateIdle {};
struct UpdateChecking {};
struct UpdateUpToDate {
  std::string checked_at;
};
struct UpdateAvailable {
  std::string version;
  std::optional<std::string> notes;
};
struct UpdateDownloading {
  std::string version;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
struct UpdateReady {
  std::string version;
  std::optional<std::string> notes;
};
struct UpdateInstalling {
  std::string version;
};
struct UpdateFailed {
  std::optional<std::string> version;
  std::string reason;
  UpdateStage stage = UpdateStage::check;
};
struct UpdateUnavailable {
  UnavailableReason reason = UnavailableReason::dev_build;
};

using UpdateState = std::variant<UpdateIdle, UpdateChecking, UpdateUpToDate, UpdateAvailable, UpdateDownloading,
                                 UpdateReady, UpdateInstalling, UpdateFailed, UpdateUnavailable>;

nlohmann::ordered_json update_state_json(const UpdateState& state);
std::string update_state_diagnostic(const UpdateState& state);

// A UTC instant (seconds since the epoch) as RFC 3339 with whole seconds and "Z".
std::string rfc3339_utc(std::int64_t seconds_since_epoch);

}  // namespace brevora
