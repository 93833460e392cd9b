#pragma once
// The desktop shell as the rest of the program sees it: windows by label, the event loop, the
// application menu, file and message dialogs, opening paths and URLs with the system, state
// objects held for the commands, named commands from the page and named events back. The GTK
// and WebKitGTK layer (gtk/) implements it for the real window; tests use RecordingShell
// (recording_shell.h), which needs no display.
//
// Threads: everything here may be called from any thread; the shell runs the work on its loop
// thread. Callbacks the shell makes (command handler, menu handler, dialog answers, page loads)
// run on the loop thread. A Reply may be called from any thread, once. The calls that answer
// (create_window, has_window) wait for the loop when made from another thread, so they need it
// running.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config.hpp"
#include "event_sink.h"
#include "shell/state_registry.h"

namespace brevora::shell {

// One command from a page. A raw-bytes call has `body` set and `args` empty.
struct CommandCall {
  std::string window;  // label of the window the page is in
  std::string origin;  // origin of that window's top page
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
};

struct CommandResult {
  bool ok = true;
  nlohmann::json value;  // the answer, or the failure when !ok

  static CommandResult success(nlohmann::json value) { return {true, std::move(value)}; }
  static CommandResult failure(nlohmann::json error) { return {false, std::move(error)}; }
};

using Reply = std::function<void(CommandResult)>;
// Gets every call the shell does not answer itself (event listening and the version query are
// the shell's own) once it passed `command_allowed`.
using CommandHandler = std::function<void(CommandCall, Reply)>;

struct PageLoad {
  std::string window;
  std::string url;
};

// A download a page of a window starts: first requested, with the destination the web view
// proposes, and later finished, successfully or not. Lost: a navigation to content the page holds
// (a blob or data URL) that neither became a download nor loaded, as a download link's does when
// another navigation of its frame cancels it; told once it has had a while to start.
struct DownloadEvent {
  enum class Kind { requested, finished, lost };
  Kind kind = Kind::requested;
  std::string url;
  std::string destination;  // requested: the proposed destination
  bool succeeded = false;   // finished
};

// The answer to a requested download: refused, or allowed into `destination`.
struct DownloadVerdict {
  bool allow = false;
  std::string destination;
};

struct WindowSpec {
  std::string label;
  std::string url;  // a page of the stored interface ("index.html") or a full URL
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  // Asked before every navigation in the window (its frames' included); none allows all. Pages
  // never open windows of their own either way.
  std::function<bool(const std::string& url)> allow_navigation;
  // Told when a page of the window has finished loading.
  std::function<void(const PageLoad&)> on_page_loaded;
  // Asked about each download of the window's pages; none refuses every download.
  std::function<DownloadVerdict(const DownloadEvent&)> on_download;
};

// A menu entry: an item, a separator, or the shell's standard quit item.
struct MenuEntry {
  enum class Kind { item, separator, quit };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+," style; empty for none
};

struct Submenu {
  std::string id;  // how the shell knows it ("help" for its help submenu); may be empty
  std::string label;
  std::vector<MenuEntry> entries;
};

using Menu = std::vector<Submenu>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  std::string title;
  std::string default_path;  // a folder, or for saving a suggested file path
  std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  bool ask = false;  // two buttons (ok / cancel) instead of one
};

class Shell : public EventSink {
 public:
  ~Shell() override = default;

  // Named events, sent to every page of the program.
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override = 0;

  // Commands from the pages.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Windows by label. Creating fails (with the shell's text) when the label is taken.
  virtual std::optional<std::string> create_window(WindowSpec spec) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;
  // Told when a window is asked to close (the request is never vetoed).
  virtual void set_close_handler(std::function<void(const std::string& label)> on_close) = 0;
  // Prints the window's page; the answer is none or the failure.
  virtual void print_window(const std::string& label, std::function<void(std::optional<std::string>)> done) = 0;

  // The application menu and who hears its items.
  virtual Menu default_menu() const = 0;
  virtual void set_menu(Menu menu, std::function<void(const std::string& id)> on_item) = 0;

  // Dialogs. Open and save answer the chosen path or none when cancelled; the save dialog asks
  // before it lets the user pick a file that exists. A message answers whether it was confirmed.
  // A dialog whose answer callback is dropped unanswered has closed without an answer.
  virtual void pick_file_to_open(FileDialog dialog, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void pick_file_to_save(FileDialog dialog, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void show_message(MessageDialog dialog, std::function<void(bool)> done) = 0;

  // Opening with the system. Each answers none or the failure text.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;
  virtual std::optional<std::string> open_path(const std::string& path) = 0;
  // Shows the item selected in the file manager, else opens its parent folder.
  virtual std::optional<std::string> reveal_path(const std::string& path) = 0;

  // The event loop: runs `work` on the loop thread; `quit` ends the loop.
  virtual void post(std::function<void()> work) = 0;
  virtual void quit() = 0;

  // State objects the commands are given, by type.
  StateRegistry& states() { return states_; }

 private:
  StateRegistry states_;
};

// The window a configured window description asks for, with no handlers set.
WindowSpec window_spec_of(const WindowConfig& config);

// The accelerator text of the menu table as a list of keys ("CmdOrCtrl+," gives Ctrl and comma);
// none for a text it does not know.
struct Accelerator {
  bool primary = false, shift = false, alt = false;
  std::string key;  // a single character or a key name ("F1")
};
std::optional<Accelerator> parse_accelerator(const std::string& text);

}  // namespace brevora::shell
