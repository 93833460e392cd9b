// save_app_file and the save dialog it shares with downloads.
#include "commands/app_files.h"

#include <atomic>
#include <cerrno>

#include "commands/file_replace.h"
#include "commands/form_encoding.h"
#include "server_state.h"

namespace brevora {
namespace {

using shell::CommandResult;

// Settles a save dialog once: with the shell's answer, or, when the shell drops the callback
// unanswered, as closed unexpectedly.
class DialogAnswer {
 public:
  explicit DialogAnswer(std::function<void(Outcome<std::optional<std::string>>)> done) : done_(std::move(done)) {}
  // Runs when the last copy of the shell's callback goes, since those copies share this object.
  // Without it a dropped callback would leave `done` uncalled and the dialogs waiting in line
  // stuck.
  ~DialogAnswer() {
    if (!answered_.exchange(true)) done_(fail("the save dialog closed unexpectedly"));
  }
  void give(Outcome<std::optional<std::string>> answer) {
    // exchange returns the earlier value, so just one caller sees false and calls done_, even if
    // two answers arrive on different threads.
    if (!answered_.exchange(true)) done_(std::move(answer));
  }

 private:
  std::function<void(Outcome<std::optional<std::string>>)> done_;
  std::atomic<bool> answered_{false};
};

}  // namespace

// The name is compared exactly, in lower case, and the first match decides: if its value is
// refused, a later header of the same name is not tried.
std::optional<std::string> file_name_header(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (name != kFileNameHeader) continue;
    // Read as unsigned char so that bytes from 0x80 up compare as large numbers and fail the 0x7e
    // test.
    for (unsigned char c : value) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return value;
  }
  return std::nullopt;
}

// Empty parts and "." are skipped, so "a\b/./" gives "b". Both separators count on every platform.
std::optional<std::string> last_path_component(const std::string& text) {
  std::optional<std::string> last;
  size_t start = 0;
  // The bound includes size(), so a text ending in a separator yields one last empty part, which
  // is skipped. After the final part `start` is size() + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // Only a final ".." is refused: "../x" gives "x", while "x/.." gives none rather than falling
  // back to "x".
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string proposed_file_name(const std::optional<std::string>& header_value) {
  if (!header_value) return kFallbackFileName;
  // Decoding has to come before cutting: "a%2Fb.txt" becomes "a/b.txt" and then "b.txt". The other
  // way round, the encoded slash would end up in the name.
  return last_path_component(form_decode_value(*header_value)).value_or(kFallbackFileName);
}

// No payload means the call carried no raw bytes and is refused, whereas an empty payload is a
// valid empty file. Exactly 67108864 bytes still pass; the shift by 20 turns that limit into the
// 64 shown in the message.
Outcome<AppFile> check_app_file(const std::optional<std::string>& header_value,
                                const std::optional<std::string>& payload) {
  if (!payload) return fail("a file an app saves arrives as raw bytes");
  if (payload->size() > kAppFileLimitBytes) {
    return fail("a file an app saves may be at most " + std::to_string(kAppFileLimitBytes >> 20) + " MB");
  }
  return AppFile{proposed_file_name(header_value), *payload};
}

void ask_save_path(AppHandle& app, const std::string& name, SaveTurn turn,
                   std::function<void(Outcome<std::optional<std::string>>)> done) {
  std::shared_ptr<SaveDialogs> dialogs = app.save_dialogs;
  // `done` is captured by copy because the last line still needs it if the dialog is refused. The
  // shell is captured by reference, so it must outlive every dialog waiting in line.
  auto open = [&shell = app.shell, dialogs, name, done] {
    // The next dialog in line opens once this one has its answer, whatever the answer is.
    auto answer = std::make_shared<DialogAnswer>([dialogs, done](Outcome<std::optional<std::string>> given) {
      // The turn is given back before the caller hears the answer, so `done` may ask for another
      // dialog itself.
      dialogs->Closed();
      done(std::move(given));
    });
    shell::FileDialog dialog;
    dialog.default_path = name;
    shell.pick_file_to_save(std::move(dialog), [answer](std::optional<std::string> chosen) {
      // Cancelling is an answer, not a failure: callers get a success that holds no path.
      if (!chosen) return answer->give(std::optional<std::string>());
      if (chosen->empty() || !std::filesystem::path(*chosen).is_absolute()) {
        return answer->give(fail("that location cannot be written to: " + *chosen + " is not a file path"));
      }
      answer->give(std::move(chosen));
    });
  };
  if (turn == SaveTurn::wait) return dialogs->OpenInTurn(std::move(open));
  // OpenNow returned false, so `open` will not answer and the refusal has to be given here.
  if (!dialogs->OpenNow(std::move(open))) done(fail(kSaveDialogBusy));
}

Done write_app_file(const AppFile& file, const std::filesystem::path& path) {
  return replace_file_with_bytes(file.bytes, path);
}

// Checks the call, asks for a place, then writes on the blocking pool. Each way out replies once,
// and failures are logged as well.
void save_app_file_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply) {
  auto state = args.state<ServerState>("state");
  if (!state) return reply(CommandResult::failure(state.error()));
  std::shared_ptr<ServerState> server_state = state.take();
  auto checked = check_app_file(file_name_header(args.call().headers), args.call().body);
  if (!checked) {
    server_state->log(checked.error());
    return reply(CommandResult::failure(checked.error()));
  }
  // Shared, so the callbacks below pass a pointer along and do not copy up to 64 MiB each time
  // they are copied.
  auto file = std::make_shared<AppFile>(checked.take());
  auto report_failure = [server_state, reply](const std::string& text) {
    server_state->log("could not save a file from an app: " + text);
    reply(CommandResult::failure(text));
  };
  ask_save_path(*app, file->name, SaveTurn::refuse_when_busy,
                [app, server_state, file, reply, report_failure](Outcome<std::optional<std::string>> chosen) {
                  if (!chosen) return report_failure(chosen.error());
                  // The page receives null when the user cancelled and the chosen path after a
                  // save, so it can tell the two apart.
                  if (!chosen.value()) return reply(CommandResult::success(nullptr));
                  std::string path = *chosen.take();
                  run_blocking(
                      app->runtime, [file, path] { return write_app_file(*file, path); },
                      [server_state, path, reply, report_failure](BlockingOutcome<Done> written) {
                        // Two layers can fail: the text alternative means the work threw an
                        // exception, while a failed Done means the write itself reported an error.
                        if (auto* aborted = std::get_if<std::string>(&written)) return report_failure(*aborted);
                        if (!std::get<Done>(written)) return report_failure(std::get<Done>(written).error());
                        server_state->log("saved a file from an app to " + path);
                        reply(CommandResult::success(path));
                      });
                });
}

}  // namespace brevora
