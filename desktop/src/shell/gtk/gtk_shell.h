#pragma once
// The shell on GTK 3 and WebKitGTK 4.1: one GtkApplication, a window with its own web view per
// label, the program's pages served from its own scheme under their content security policy, and
// the page bridge wired for the main window only (the relay in a script world of its own, top
// frame, the program's own pages). Everything GTK happens on the loop thread; the Shell methods
// may be called from any thread and hand their work to it.
//
// One shell per process: WebKitGTK does not load pages again in a process whose first shell has
// ended, so the window tests run one shell each, in a process of its own. The shell must outlive
// every Reply and posted work.
#include <memory>
#include <string>

#include "app_config.hpp"
#include "shell/shell.h"

namespace brevora::shell {

class GtkShell : public Shell {
 public:
  // `context` must outlive the shell.
  GtkShell(const AppContext& context, std::string application_id);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop until the last window has closed or `quit`; `ready` runs once on the loop
  // thread first (the set-up hook). Returns the loop's exit status.
  int run(std::function<void()> ready);

  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  void set_command_handler(CommandHandler handler) override;
  std::optional<std::string> create_window(WindowSpec spec) override;
  bool has_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  void set_close_handler(std::function<void(const std::string& label)> on_close) override;
  void print_window(const std::string& label, std::function<void(std::optional<std::string>)> done) override;
  Menu default_menu() const override;
  void set_menu(Menu menu, std::function<void(const std::string& id)> on_item) override;
  void pick_file_to_open(FileDialog dialog, std::function<void(std::optional<std::string>)> done) override;
  void pick_file_to_save(FileDialog dialog, std::function<void(std::optional<std::string>)> done) override;
  void show_message(MessageDialog dialog, std::function<void(bool)> done) override;
  std::optional<std::string> open_url(const std::string& url) override;
  std::optional<std::string> open_path(const std::string& path) override;
  std::optional<std::string> reveal_path(const std::string& path) override;
  void post(std::function<void()> work) override;
  void quit() override;

  // For tests and tools of this layer; loop thread only.
  // The X11 id of the window's toplevel, 0 when there is none.
  unsigned long native_window_id(const std::string& label);
  // The whole window as drawn, as a PNG file; false when it cannot be taken.
  bool save_window_image(const std::string& label, const std::string& png_path);
  std::string page_title(const std::string& label);
  // Dark or light theme for every window and the pages' prefers-color-scheme.
  void prefer_dark(bool dark);
  // Puts `print` in place of the print dialog, so a test can count the prints it asks for.
  void replace_print_operation(std::function<void(const std::string& label, std::function<void(std::optional<std::string>)>)> print);

  struct Impl;

 private:
  void on_loop(std::function<void()> work);

  std::unique_ptr<Impl> impl_;
};

}  // namespace brevora::shell
