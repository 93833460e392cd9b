/*
 * Stands in for a real shell by writing each request into lists and answering from queues and
 * one-shot flags filled beforehand. One mutex guards all of that state. Methods that call back
 * copy or move the callback out under the lock and run it after unlocking, because the mutex is
 * not recursive and a callback may well call the shell again. Callbacks run on the caller's
 * thread, mostly before the method returns, so answers and failures must be scripted before the
 * request that should get them.
 */
#include "shell/recording_shell.h"

#include <future>

namespace brevora::shell {

void RecordingShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  emitted_.push_back({event, payload});
}

void RecordingShell::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::optional<std::string> RecordingShell::create_window(WindowSpec spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The insert both tests and claims the label, so two threads cannot create the same one. A
  // refused window is not recorded.
  if (!open_.insert(spec.label).second) return "a window labelled " + spec.label + " already exists";
  created_.push_back(std::move(spec));
  return std::nullopt;
}

bool RecordingShell::has_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.count(label) != 0;
}

// Recorded whether or not such a window is open.
void RecordingShell::focus_window(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  focused_.push_back(label);
}

void RecordingShell::close_window(const std::string& label) {
  std::function<void(const std::string&)> on_close;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown or already closed label ends here, so the handler hears of each closing once. The
    // label is free for a new window afterwards, while created_ keeps the old spec.
    if (open_.erase(label) == 0) return;
    on_close = on_close_;
  }
  if (on_close) on_close(label);
}

void RecordingShell::set_close_handler(std::function<void(const std::string&)> on_close) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_close_ = std::move(on_close);
}

void RecordingShell::print_window(const std::string& label, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    printed_.push_back(label);
    // Taking the error also clears it, so a single print fails, whichever window it is for.
    error = std::exchange(next_print_error_, std::nullopt);
  }
  done(error);
}

// Takes no lock, as it reads no member. The result is not stored: menu() stays empty until
// set_menu is called.
Menu RecordingShell::default_menu() const {
  return {{"file", "File", {{MenuEntry::Kind::quit, "quit", "Quit", "CmdOrCtrl+Q"}}}, {"help", "Help", {}}};
}

void RecordingShell::set_menu(Menu menu, std::function<void(const std::string&)> on_item) {
  std::lock_guard<std::mutex> lock(mutex_);
  menu_ = std::move(menu);
  on_menu_ = std::move(on_item);
}

// Open and save dialogs share one record and one answer queue, so scripted answers go out in the
// order of the requests, whatever their kind.
void RecordingShell::pick_file_to_open(FileDialog dialog, std::function<void(std::optional<std::string>)> done) {
  pick_file_to_save(std::move(dialog), std::move(done));
}

void RecordingShell::pick_file_to_save(FileDialog dialog, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    file_dialogs_.push_back(std::move(dialog));
    // Dropping comes before holding and before the scripted answers, so a dropped dialog uses up
    // neither. It is still recorded, and done is destroyed uncalled once the lock is released.
    if (std::exchange(drop_next_file_dialog_, false)) return;
    if (hold_file_dialogs_) return held_file_dialogs_.push_back(std::move(done));
    // With one scripted path "/tmp/a", the first dialog gets "/tmp/a" and the second gets none. A
    // queued none plays a cancel in the middle of a sequence.
    if (!file_answers_.empty()) {
      answer = std::move(file_answers_.front());
      file_answers_.pop_front();
    }
  }
  done(answer);
}

// Holds later dialogs only, and nothing here switches it off again. Scripted answers stay in their
// queue meanwhile.
void RecordingShell::hold_file_dialogs() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_file_dialogs_ = true;
}

void RecordingShell::answer_held_file_dialog(std::optional<std::string> path) {
  std::function<void(std::optional<std::string>)> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_file_dialogs_.empty()) return;
    // Taken off the queue before it runs, so a dialog opened from within the callback joins the
    // end of the queue and is not answered by this call.
    done = std::move(held_file_dialogs_.front());
    held_file_dialogs_.pop_front();
  }
  done(std::move(path));
}

size_t RecordingShell::held_file_dialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_file_dialogs_.size();
}

void RecordingShell::show_message(MessageDialog dialog, std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(dialog));
    // With no scripted answer the message counts as not confirmed.
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

std::optional<std::string> RecordingShell::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back("url:" + url);
  // The three opening methods share this one error: the first of them to be called takes it, and
  // the attempt is recorded even though it fails.
  return std::exchange(next_opening_error_, std::nullopt);
}

std::optional<std::string> RecordingShell::open_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back("path:" + path);
  return std::exchange(next_opening_error_, std::nullopt);
}

std::optional<std::string> RecordingShell::reveal_path(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back("reveal:" + path);
  return std::exchange(next_opening_error_, std::nullopt);
}

void RecordingShell::drop_next_file_dialog() {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_next_file_dialog_ = true;
}

// Runs without the lock, so the work may use the shell freely. It has finished when post returns,
// and an exception from it reaches the caller.
void RecordingShell::post(std::function<void()> work) { work(); }

// Only sets the flag; work posted afterwards still runs.
void RecordingShell::quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
}

CommandResult RecordingShell::call(CommandCall call) {
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = handler_;
  }
  if (!handler) return CommandResult::failure(call.command + " is not available");
  // Shared because a std::function must be copyable and a promise is not.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  handler(std::move(call), [answer](CommandResult result) { answer->set_value(std::move(result)); });
  // Blocks until the handler replies, which it may do from another thread. It must reply exactly
  // once: without a reply this keeps waiting, and a second set_value throws.
  return future.get();
}

void RecordingShell::click_menu(const std::string& id) {
  std::function<void(const std::string&)> on_item;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_item = on_menu_;
  }
  if (on_item) on_item(id);
}

void RecordingShell::finish_load(const std::string& label) {
  std::function<void(const PageLoad&)> on_load;
  std::string url;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Runs through the whole list without stopping, so when a label was closed and created again
    // the latest spec wins. A closed window's page can still be played as loaded, since only
    // created_ is consulted.
    for (const auto& spec : created_) {
      if (spec.label == label) {
        on_load = spec.on_page_loaded;
        url = spec.url;
      }
    }
  }
  if (on_load) on_load({label, url});
}

void RecordingShell::answer_file_dialog(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_answers_.push_back(std::move(path));
}

void RecordingShell::answer_message(bool confirmed) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_answers_.push_back(confirmed);
}

// Holds one text: a second call before the next opening replaces the first.
void RecordingShell::fail_next_opening(std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_opening_error_ = std::move(error);
}

void RecordingShell::fail_next_print(std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_print_error_ = std::move(error);
}

// Defines a getter that returns a copy made while the lock is held, so a test can go through it
// while other threads keep recording. It is a snapshot and does not follow later requests.
#define BREVORA_RECORDED(type, name, member)   \
  type RecordingShell::name() const {           \
    std::lock_guard<std::mutex> lock(mutex_);   \
    return member;                              \
  }
BREVORA_RECORDED(std::vector<RecordingShell::Emitted>, emitted, emitted_)
BREVORA_RECORDED(std::vector<WindowSpec>, windows_created, created_)
BREVORA_RECORDED(std::vector<std::string>, focused, focused_)
BREVORA_RECORDED(std::vector<std::string>, printed, printed_)
BREVORA_RECORDED(std::vector<std::string>, opened, opened_)
BREVORA_RECORDED(std::vector<FileDialog>, file_dialogs, file_dialogs_)
BREVORA_RECORDED(std::vector<MessageDialog>, messages, messages_)
BREVORA_RECORDED(Menu, menu, menu_)
BREVORA_RECORDED(bool, quit_asked, quit_)
#undef BREVORA_RECORDED

}  // namespace brevora::shell
