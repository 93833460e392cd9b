// The desktop program: builds the application context on a thread of its own, builds the shell
// around it, and runs the shell's loop. Start-up happens inside the loop (setup_app) and ends with
// the main window; the program ends when its last window has closed, or on SIGINT or SIGTERM,
// and stops the local server and every child it started on the way out. An installed update ends
// the loop the same way and is then run in this process's place.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "app/desktop_app.h"
#include "app/update_wiring.h"
#include "app_config.hpp"
#include "runtime.h"
#include "shell/gtk/gtk_shell.h"
#include "startup.h"

int main(int argc, char** argv) {
  using namespace brevora;
  ::signal(SIGPIPE, SIG_IGN);

  AppContextBuild built = build_app_context_on_own_thread(embedded_ui_assets());
  if (!built.context) {
    std::cerr << built.error << std::endl;
    return 101;
  }
  const AppContext& context = *built.context;

  AsyncRuntime runtime;
  shell::GtkShell shell(context, context.config.identifier);
  // An ending signal ends the loop the way closing the last window does.
  auto quit = +[](gpointer data) -> gboolean {
    static_cast<shell::GtkShell*>(data)->quit();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, &shell);
  g_unix_signal_add(SIGTERM, quit, &shell);
  // A dark GTK theme asked for by name darkens the page too.
  if (auto theme = env_value("GTK_THEME"); theme && theme->size() > 5 && theme->substr(theme->size() - 5) == ":dark") {
    shell.prefer_dark(true);
  }

  std::shared_ptr<DesktopApp> app;
  std::optional<std::string> setup_failure;
  int status = shell.run([&] {
    auto made = setup_app(shell, runtime, context, StartupInputs::from_environment());
    if (made) {
      app = made.take();
      return;
    }
    setup_failure = made.error();
    shell.quit();
  });
  on_exit_event(shell);
  if (setup_failure) {
    std::cerr << "brevora_desktop could not start: " << *setup_failure << std::endl;
    status = 1;
  }
  if (auto executable = requested_restart()) {
    std::cout.flush();
    std::cerr.flush();
    std::cerr << "brevora_desktop could not start the new version: " << exec_new_version(*executable, argc, argv)
              << std::endl;
    status = 1;
  }
  // The background threads are never joined and still use the shell: the process ends here, before
  // anything they reach is destroyed under them.
  std::cout.flush();
  std::cerr.flush();
  ::_exit(status);
}
