// The desktop program without its window: it resolves the command-line tool, keeps the shell log,
// watches the local server and tails the logs until it is asked to end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "bundled.h"
#include "event_sink.h"
#include "logs/files.h"
#include "server_state.h"
#include "server_watch.h"
#include "session/desktop_children.h"
#include "startup.h"

namespace {

// Until the window exists, events are printed one JSON line each.
class PrintedEvents : public brevora::EventSink {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::cout << nlohmann::ordered_json{{"event", event}, {"payload", payload}}.dump() << std::endl;
  }

 private:
  std::mutex mutex_;
};

std::optional<brevora::fs::path> executable_folder() {
  std::error_code error;
  auto self = brevora::fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
}

}  // namespace

int main() {
  using namespace brevora;
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  // Every thread started below inherits the block, so the main thread alone receives them.
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto home = env_value("HOME");
  std::optional<fs::path> config_folder;
  if (home) config_folder = fs::path(*home) / ".config";
  auto bin = env_value("BREVORA_BIN");
  ResolvedCli cli;
  cli.kind = check_cli_candidate(kDevelopmentBuild, bin, resolve_bundled_cli(executable_folder()), dev_repository_root());
  if (auto configured = env_value("BREVORA_CONFIG_DIR")) {
    cli.config_directory = fs::path(*configured);
  } else {
    cli.config_directory = config_dir(Platform::linux_os, config_folder, std::nullopt, env_value("XDG_CONFIG_HOME"));
  }
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (!error && fs::is_directory(temporary, error)) cli.working_directory = temporary;

  auto gate = LaunchGate::create();
  auto state = std::make_shared<ServerState>(gate, server_log_path(cli.config_directory, temporary));
  state->log(startup_line(running_os_name(), running_architecture(), static_cast<long>(::getpid())));
  state->log(describe_cli_for_log(cli));
  publish_resolved_cli(cli);

  auto events = std::make_shared<PrintedEvents>();
  auto children = std::make_shared<DesktopChildren>();
  std::atomic<bool> stop{false};
  std::thread watcher([&] { LocalServerWatch(state, events).run(stop); });
  std::thread tailer([&] { tail_logs([&] { return state->server_log_path(); }, state->logs(), stop); });
  ShellLogSink log = [state](const std::string& text) { state->log(text); };
  std::optional<fs::path> home_folder;
  if (home) home_folder = fs::path(*home);
  std::thread([=] { configure_agents(resolved_cli(), home_folder, *gate, log, *events); }).detach();
  std::thread([=] { configure_path(resolved_cli(), *gate, log, *events); }).detach();

  int received = 0;
  sigwait(&ending, &received);
  state->stop();
  children->stop_all();
  stop = true;
  watcher.join();
  tailer.join();
  return 0;
}
