// Wiring the self-update at start-up.
#include "app/update_wiring.h"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/os_error.h"

#include "server_state.h"
#include "session/session_layer.h"
#include "updates/app_updates.h"
#include "updates/download_retry.h"
#include "updates/install_leftovers.h"
#include "updates/update_endpoint.h"

namespace brevora {
namespace {

// Guards restart_executable, which stays empty until an update asks for a restart.
std::mutex restart_mutex;
std::optional<fs::path> restart_executable;

// The shell outlives everything start-up hands it to, so a handle to it owns nothing.
std::shared_ptr<EventSink> events_of(shell::Shell& shell) { return std::shared_ptr<EventSink>(&shell, [](EventSink*) {}); }

}  // namespace

// A later request replaces an earlier one. Nothing restarts here; the path is only kept until
// requested_restart reads it.
void request_restart(const fs::path& executable) {
  std::lock_guard<std::mutex> lock(restart_mutex);
  restart_executable = executable;
}

std::optional<fs::path> requested_restart() {
  std::lock_guard<std::mutex> lock(restart_mutex);
  return restart_executable;
}

// Descriptors from 3 up are marked close-on-exec, not closed, so they vanish only if the exec
// succeeds and this process can go on using them if it fails. Returning at all means failure,
// since a successful execv never comes back.
std::string exec_new_version(const fs::path& executable, int argc, char** argv) {
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();
  // The first argument names the new executable, and the rest pass through unchanged. The pointers
  // collected below point into these strings, so args must not change after that.
  args[0] = executable.string();
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execv(executable.c_str(), pointers.data());
  return platform::last_os_error();
}

Outcome<std::shared_ptr<PeriodicCheck>> setup_updates(shell::Shell& shell, UpdateWiringInputs inputs) {
  auto& states = shell.states();
  auto state = states.get<ServerState>();
  auto gate = states.get<LaunchGate>();
  if (!state || !gate) return fail("the update wiring needs the server state and the launch gate first");
  auto sign_ins = states.get<SignInInFlight>();

  // Only an installed tree of its own updates itself; the dialog says no more than that, so the
  // log says why.
  std::optional<fs::path> tree;
  // A missing executable path and a program outside an installed tree both end up as a failed
  // Outcome, so one branch logs the reason and leaves updates off. Set-up still carries on and
  // registers a controller.
  auto found = inputs.executable ? find_installed_tree(*inputs.executable)
                                 : Outcome<fs::path>(fail("the running program could not be found"));
  if (found) {
    tree = found.take();
  } else {
    state->log("updates are off: " + found.error());
  }
  const bool enabled = tree.has_value();
  if (tree) {
    // What a stopped install left is put right away from start-up: removing a whole tree takes a while.
    std::thread([state, tree = *tree, temporary = inputs.temporary] {
      for (const auto& line : repair_after_stopped_installs(tree, temporary)) state->log(line);
    }).detach();
  }

  auto endpoint = read_update_endpoint(inputs.endpoint);
  if (endpoint.log_line) state->log(*endpoint.log_line);

  auto shell_log = [state](const std::string& line) { state->log(line); };
  auto log = std::make_shared<UpdateLog>(shell_log);
  UpdaterSettings updater;
  // An accepted override replaces the whole compiled list of endpoints; otherwise the compiled
  // list stands. The signing key comes from the compiled configuration in both cases.
  updater.endpoints = endpoint.accepted ? std::vector<std::string>{*endpoint.accepted} : inputs.updater.endpoints;
  updater.public_key = inputs.updater.public_key;
  updater.running_version = inputs.version;
  updater.ca_file = inputs.ca_file;

  TeardownOptions teardown;
  teardown.gate = gate;
  // The callback holds weak references, so the controller does not keep the server state or the
  // sign-in state alive. Each temporary from lock() lasts until the call returns, which keeps its
  // object alive meanwhile; one that is already gone, or a sign-in state never registered, arrives
  // as null.
  std::weak_ptr<ServerState> weak_state = state;
  std::weak_ptr<SignInInFlight> weak_sign_ins = sign_ins;
  teardown.stop_sidecar = [weak_state, weak_sign_ins] {
    return stop_sidecar_for_install(weak_state.lock().get(), weak_sign_ins.lock().get());
  };
  teardown.log = shell_log;
  teardown.deadline = inputs.teardown_deadline;
  teardown.reopen_wait = inputs.reopen_wait;

  HostShellOptions host;
  host.teardown = std::make_shared<TeardownState>(std::move(teardown));
  host.log = log;
  host.target.tree = tree.value_or(fs::path());
  host.target.temporary_folder = inputs.temporary;
  host.target.public_key = inputs.updater.public_key;
  host.restart = std::move(inputs.restart);

  AppUpdatesOptions options;
  // The feed is also told of a rejected override, although the endpoints then fall back to the
  // compiled ones.
  options.feed = std::make_shared<UpdaterFeed>(std::move(updater), endpoint.rejected);
  options.events = events_of(shell);
  options.log = shell_log;
  options.enabled = enabled;
  options.retry_schedule = download_retry_schedule();
  // Without an installed tree the options carry no install side, so the empty target path set
  // above is never used.
  if (enabled) options.host = std::make_shared<HostShell>(std::move(host));
  auto updates = std::make_shared<AppUpdates>(std::move(options));
  // Registration comes before the periodic check starts, so a second set-up fails without starting
  // another check.
  if (!states.manage(updates)) return fail("the update controller was set up twice");
  return check_periodically(updates, inputs.check_period);
}

}  // namespace brevora
