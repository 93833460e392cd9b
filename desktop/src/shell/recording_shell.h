#pragma once
// A shell for tests that needs no display: it records what the program asks of it (events, windows,
// menus, dialogs, openings, prints), answers dialogs from a script the test sets, runs posted work
// at once on the caller's thread, and lets the test play a page's command or a menu click.
#include <deque>
#include <mutex>
#include <set>

#include "shell/shell.h"

namespace brevora::shell {

class RecordingShell : public Shell {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };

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

  // What the test plays.
  // A page's command as the handler gets it; the answer is what the page would receive.
  CommandResult call(CommandCall call);
  void click_menu(const std::string& id);
  // A page of the window finished loading.
  void finish_load(const std::string& label);
  // The next dialogs answer these, in order; an empty queue answers as cancelled.
  void answer_file_dialog(std::optional<std::string> path);
  // The next file dialog drops its answer callback without calling it.
  void drop_next_file_dialog();
  // File dialogs stay open, as a person leaves them, until answered one by one, oldest first.
  void hold_file_dialogs();
  void answer_held_file_dialog(std::optional<std::string> path);
  size_t held_file_dialogs() const;
  void answer_message(bool confirmed);
  // The next opening (or print) fails with this text.
  void fail_next_opening(std::string error);
  void fail_next_print(std::string error);

  // What was recorded.
  std::vector<Emitted> emitted() const;
  std::vector<WindowSpec> windows_created() const;
  std::vector<std::string> focused() const;
  std::vector<std::string> printed() const;
  std::vector<std::string> opened() const;  // "url:...", "path:...", "reveal:..."
  std::vector<FileDialog> file_dialogs() const;
  std::vector<MessageDialog> messages() const;
  Menu menu() const;
  bool quit_asked() const;

 private:
  mutable std::mutex mutex_;
  CommandHandler handler_;
  std::vector<Emitted> emitted_;
  std::vector<WindowSpec> created_;
  std::set<std::string> open_;
  std::vector<std::string> focused_, printed_, opened_;
  std::vector<FileDialog> file_dialogs_;
  std::vector<MessageDialog> messages_;
  std::deque<std::optional<std::string>> file_answers_;
  std::deque<bool> message_answers_;
  bool drop_next_file_dialog_ = false;
  bool hold_file_dialogs_ = false;
  std::deque<std::function<void(std::optional<std::string>)>> held_file_dialogs_;
  std::optional<std::string> next_opening_error_, next_print_error_;
  Menu menu_;
  std::function<void(const std::string&)> on_menu_;
  std::function<void(const std::string&)> on_close_;
  bool quit_ = false;
};

}  // namespace brevora::shell
