#pragma once
// Start-up's part of the self-update: whether updates are on for this run (only for a stamped
// installed tree), the feed override from BREVORA_UPDATE_ENDPOINT, the controller with its feed,
// its install side and their shared log, registered for the commands, and the periodic check.
// Also the restart an installed update asks for, which the program carries out once its shell
// has ended the way it always ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app_config.hpp"
#include "outcome.h"
#include "shell/shell.h"
#include "updates/host_shell.h"

namespace brevora {

namespace fs = std::filesystem;

struct UpdateWiringInputs {
  std::optional<fs::path> executable;  // the running program; none when it cannot be found
  std::optional<std::string> endpoint;  // BREVORA_UPDATE_ENDPOINT
  fs::path temporary;                   // the system's temporary folder
  UpdaterConfig updater;                // the compiled feed and key
  std::string ca_file;                  // empty: the system's trust store
  std::string version;                  // the running version
  std::chrono::seconds teardown_deadline{120};
  std::chrono::seconds reopen_wait{30};
  std::chrono::milliseconds check_period = kUpdateCheckPeriod;
  // Ends the program and starts the given executable in its place.
  std::function<void(const fs::path&)> restart;
};

// Registers the update controller with the shell's states and starts the periodic check, which
// runs until the returned object goes. Needs the server state and the launch gate registered.
Outcome<std::shared_ptr<PeriodicCheck>> setup_updates(shell::Shell& shell, UpdateWiringInputs inputs);

// The restart an installed update asked for: the executable to run once the shell has ended.
void request_restart(const fs::path& executable);
std::optional<fs::path> requested_restart();
// Runs the executable in this process's place with this process's arguments, handing it no file
// this process opened; answers why when that failed (this process then goes on).
std::string exec_new_version(const fs::path& executable, int argc, char** argv);

}  // namespace brevora
