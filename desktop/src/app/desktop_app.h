#pragma once
// The program's skeleton around the shell: what start-up registers before the first page loads
// (in a fixed order, the main window last, so the page never calls a state that is not there), the
// two start-up lines, the background threads, the menu, and what closing the main window or ending
// the program stops: the local server, the sign-in in flight and every desktop child.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "commands/app_handle.h"
#include "outcome.h"
#include "runtime.h"
#include "shell/shell.h"
#include "updates/host_shell.h"

namespace brevora {

namespace fs = std::filesystem;

// What start-up reads of the environment and the user's folders; each may be absent.
struct StartupInputs {
  std::optional<std::string> brevora_bin;          // BREVORA_BIN
  std::optional<std::string> config_dir_override;  // BREVORA_CONFIG_DIR
  std::optional<std::string> xdg_config_home;
  std::optional<fs::path> config_folder;  // the per-user configuration folder
  std::optional<fs::path> home;
  std::optional<fs::path> resource_folder;  // where the shipped tool lies
  std::optional<fs::path> executable;       // the running program, for the update's installed tree
  std::optional<std::string> update_endpoint;  // BREVORA_UPDATE_ENDPOINT
  fs::path temporary;                       // the system temporary folder, as reported
  long pid = 0;

  static StartupInputs from_environment();
};

// The threads that run for the life of the program: the local server's watcher and the log tailer.
// The program never ends them; tests do, when their shell goes.
class BackgroundThreads {
 public:
  BackgroundThreads() = default;
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;
  void start(std::function<void(const std::atomic<bool>& stop)> work);

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What start-up leaves running: the handle the commands get and the background threads.
struct DesktopApp {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<ResolvedCli> cli;
  std::unique_ptr<BackgroundThreads> threads;
  std::shared_ptr<PeriodicCheck> update_checks;  // the feed is checked for as long as this lives
};

// The shell's set-up hook: registers the states, writes the start-up lines, installs the menu and
// the command handler, starts the threads and opens the main window. The failure ends the program.
Outcome<std::shared_ptr<DesktopApp>> setup_app(shell::Shell& shell, AsyncRuntime& runtime, const AppContext& context,
                                               const StartupInputs& inputs);

void on_menu_event(shell::Shell& shell, const std::string& item_id);
// A window was asked to close: the main window stops the local server and ends its session.
void on_window_event(shell::Shell& shell, const std::string& label);
// The program's event loop has ended.
void on_exit_event(shell::Shell& shell);
void end_window_session(shell::Shell& shell);

}  // namespace brevora
