/*
 * Assembles the running desktop app and takes it down again. The inputs are first collected from
 * the environment, then setup_app resolves the CLI, registers shared objects in the shell's state
 * store, starts the background work, installs the handlers and opens the main window last. The
 * event functions further down find the same objects again by type in that store. Most parts share
 * one launch gate, one server state and one resolved CLI, whose owner is the returned app.
 */
#include "app/desktop_app.h"

#include <unistd.h>

#include "app/app_menu.h"
#include "bundled.h"
#include "commands/app_downloads.h"
#include "commands/dispatcher.h"
#include "commands/machine_locations.h"
#include "logs/files.h"
#include "server_state.h"
#include "server_watch.h"
#include "session/desktop_calls.h"
#include "session/desktop_children.h"
#include "session/kept_session.h"
#include "session/session_index_watch.h"
#include "session/session_layer.h"
#include "startup.h"
#include "app_config.hpp"
#include "app/update_wiring.h"

namespace brevora {
namespace {

// On Linux this link leads to the binary of the running process, however it was started; a failed
// read gives no path.
std::optional<fs::path> executable_path() {
  std::error_code error;
  auto self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

std::optional<fs::path> executable_folder() {
  auto self = executable_path();
  if (!self) return std::nullopt;
  return self->parent_path();
}

// The shell outlives everything start-up hands it to, so a handle to it owns nothing.
std::shared_ptr<EventSink> events_of(shell::Shell& shell) { return std::shared_ptr<EventSink>(&shell, [](EventSink*) {}); }

}  // namespace

StartupInputs StartupInputs::from_environment() {
  StartupInputs inputs;
  inputs.brevora_bin = env_value("BREVORA_BIN");
  inputs.config_dir_override = env_value("BREVORA_CONFIG_DIR");
  inputs.xdg_config_home = env_value("XDG_CONFIG_HOME");
  // Without HOME both the home and the config folder stay unset, and setup_app passes them on that
  // way.
  if (auto home = env_value("HOME")) {
    inputs.home = fs::path(*home);
    inputs.config_folder = fs::path(*home) / ".config";
  }
  inputs.resource_folder = executable_folder();
  inputs.executable = executable_path();
  inputs.update_endpoint = env_value("BREVORA_UPDATE_ENDPOINT");
  std::error_code error;
  inputs.temporary = fs::temp_directory_path(error);
  // The error overload does not throw, so a failed lookup is replaced by a fixed folder here.
  if (error) inputs.temporary = "/tmp";
  inputs.pid = static_cast<long>(::getpid());
  return inputs;
}

// The flag is set before the first join, so all threads wind down at the same time. Each work
// function must watch the flag and return, or the destructor waits forever.
BackgroundThreads::~BackgroundThreads() {
  stop_ = true;
  for (auto& thread : threads_) thread.join();
}

void BackgroundThreads::start(std::function<void(const std::atomic<bool>&)> work) {
  // The thread reads stop_ through this, so the object must stay at its address while threads run;
  // setup_app therefore keeps it behind a unique_ptr.
  threads_.emplace_back([this, work = std::move(work)] { work(stop_); });
}

Outcome<std::shared_ptr<DesktopApp>> setup_app(shell::Shell& shell, AsyncRuntime& runtime, const AppContext& context,
                                               const StartupInputs& inputs) {
  auto& states = shell.states();
  auto app = std::make_shared<DesktopApp>();
  auto cli = std::make_shared<ResolvedCli>();
  cli->kind = check_cli_candidate(kDevelopmentBuild, inputs.brevora_bin, resolve_bundled_cli(inputs.resource_folder),
                                  dev_repository_root());
  // The override is taken as the complete folder; only without it do the platform rules and
  // XDG_CONFIG_HOME come in.
  if (inputs.config_dir_override) {
    cli->config_directory = fs::path(*inputs.config_dir_override);
  } else {
    cli->config_directory = config_dir(Platform::linux_os, inputs.config_folder, std::nullopt, inputs.xdg_config_home);
  }
  std::error_code error;
  // The working directory is set only if the temporary folder really exists; the error overload
  // makes a failed check count as no.
  if (fs::is_directory(inputs.temporary, error)) cli->working_directory = inputs.temporary;
  app->cli = cli;

  // One gate is shared by the server state, the session calls, the two configuration threads and
  // the server launch, so it has to exist before any of them.
  auto gate = LaunchGate::create();
  states.manage(gate);
  auto state = std::make_shared<ServerState>(gate, server_log_path(cli->config_directory, inputs.temporary));
  state->log(startup_line(running_os_name(), running_architecture(), inputs.pid));
  state->log(describe_cli_for_log(*cli));
  states.manage(state);
  auto sign_ins = std::make_shared<SignInInFlight>();
  states.manage(sign_ins);
  // The published CLI is set once per process; a later setup keeps the first one.
  if (!resolved_cli_published()) publish_resolved_cli(*cli);

  shell.set_menu(build_app_menu(shell.default_menu()), [&shell](const std::string& id) { on_menu_event(shell, id); });

  auto events = events_of(shell);
  app->threads = std::make_unique<BackgroundThreads>();
  LocalServerOptions server_options;
  // A bare pointer: app->cli owns the object, so the app must live as long as anything that uses
  // these options.
  server_options.cli = cli.get();
  app->threads->start([state, events, server_options](const std::atomic<bool>& stop) {
    LocalServerWatch(state, events, server_options).run(stop);
  });
  app->threads->start([state](const std::atomic<bool>& stop) {
    // The path is asked for through a function, so the log reader can follow a change of the log
    // file while it runs.
    tail_logs([state] { return state->server_log_path(); }, state->logs(), stop);
  });
  UpdateWiringInputs updates;
  updates.executable = inputs.executable;
  updates.endpoint = inputs.update_endpoint;
  updates.temporary = inputs.temporary;
  const AppConfig config = compiled_app_config();
  updates.updater = config.updater;
  updates.version = config.version;
  // The restart is requested before quitting, so that the request is already in place when the
  // shell shuts down.
  updates.restart = [&shell](const fs::path& executable) {
    request_restart(executable);
    shell.quit();
  };
  auto update_checks = setup_updates(shell, std::move(updates));
  // The two background threads are already running here. Returning drops the only pointer to the
  // app, and with it BackgroundThreads, whose destructor stops and joins them.
  if (!update_checks) return fail(update_checks.error());
  app->update_checks = update_checks.take();

  auto children = std::make_shared<DesktopChildren>();
  ShellLogSink log = [state](const std::string& text) { state->log(text); };
  auto calls = std::make_shared<CliSessionCalls>(gate, log, children, cli.get());
  auto deps = std::make_shared<SessionDeps>(default_session_deps(calls, cli->config_directory));
  states.manage(std::make_shared<SessionIndexWatch>(deps->sessions_probe));
  states.manage(deps);
  states.manage(children);
  states.manage(std::make_shared<MachineLocations>(program_location_rows(*cli)));

  std::optional<fs::path> home = inputs.home;
  // These two threads are detached, so a slow configuration holds up neither start-up nor exit.
  // They capture the CLI as a shared pointer rather than a bare one because nothing joins them
  // before the app is gone.
  std::thread([cli, home, gate, log, events] { configure_agents(*cli, home, *gate, log, *events); }).detach();
  std::thread([cli, gate, log, events] { configure_path(*cli, *gate, log, *events); }).detach();

  auto downloads = std::make_shared<AppDownloads>(inputs.temporary / "brevora-app-downloads");
  states.manage(downloads);

  ServerLaunch launch;
  launch.events.sink = events;
  launch.gate = gate;
  launch.log = log;
  launch.state = state;
  launch.server_options = server_options;
  launch.deps = *deps;
  launch.sign_ins = sign_ins;
  app->handle = std::make_shared<AppHandle>(AppHandle{shell, runtime, launch, cli.get()});
  // The command and close handlers are installed before the window is created, so the first call
  // from the page already finds them.
  shell.set_command_handler(CommandDispatcher(app->handle).handler());
  shell.set_close_handler([&shell](const std::string& label) { on_window_event(shell, label); });

  shell::WindowSpec spec = shell::window_spec_of(context.main_window());
  // A weak pointer keeps the window's callback from extending the life of the handle. Once the
  // handle is gone, a download gets a default verdict and is not staged.
  std::weak_ptr<AppHandle> weak = app->handle;
  spec.on_download = [weak, downloads, state](const shell::DownloadEvent& event) {
    auto handle = weak.lock();
    if (!handle) return shell::DownloadVerdict{};
    return stage_app_download(handle, *downloads, state, event);
  };
  // create_window returns an error text on failure and nothing on success, so a value here means
  // that no window was opened.
  if (auto failure = shell.create_window(std::move(spec))) return fail("could not open the main window: " + *failure);
  return app;
}

void on_menu_event(shell::Shell& shell, const std::string& item_id) {
  // An id without an event is ignored; the others go to the pages with a null payload, since the
  // event name says it all.
  if (auto event = menu_event_for(item_id)) shell.emit(*event, nullptr);
}

void on_window_event(shell::Shell& shell, const std::string& label) {
  // Closing any other window leaves the server and the session running.
  if (label != "main") return;
  // The state is looked up and tested because it is registered only partway through setup_app.
  if (auto state = shell.states().get<ServerState>()) state->stop();
  end_window_session(shell);
}

// Takes the same steps as closing the main window, so in a run where both happen, stop, cancel and
// stop_all are each called twice.
void on_exit_event(shell::Shell& shell) {
  if (auto state = shell.states().get<ServerState>()) state->stop();
  end_window_session(shell);
}

void end_window_session(shell::Shell& shell) {
  // Sign-ins are cancelled before the child processes are stopped; either lookup may come back
  // empty if setup ended early.
  if (auto sign_ins = shell.states().get<SignInInFlight>()) sign_ins->cancel();
  if (auto children = shell.states().get<DesktopChildren>()) children->stop_all();
}

}  // namespace brevora
