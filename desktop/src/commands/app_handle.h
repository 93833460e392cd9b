#pragma once
// What every command body may reach besides its arguments: the shell (windows, dialogs, opener,
// events), the asynchronous run time, and what starting a local server needs. Start-up makes one
// and gives it to the dispatcher; bodies that outlive the call share it.
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "bundled.h"
#include "commands/save_dialogs.h"
#include "outcome.h"
#include "runtime.h"
#include "server_watch.h"
#include "shell/shell.h"

namespace brevora {

struct AppHandle {
  shell::Shell& shell;
  AsyncRuntime& runtime;
  ServerLaunch launch;
  const ResolvedCli* cli = nullptr;  // none: the published resolution
  std::shared_ptr<SaveDialogs> save_dialogs = std::make_shared<SaveDialogs>();
};

// The outcome of a blocking part: its value, or how it ended abnormally.
template <typename T>
using BlockingOutcome = std::variant<T, std::string>;

// Runs `work` on the blocking pool and hands its outcome to `done` as a task. An exception that
// escapes the work ends only this call, as a text; it never reaches the pool's thread.
template <typename Work, typename Done>
void run_blocking(AsyncRuntime& runtime, Work work, Done done) {
  using T = decltype(work());
  runtime.spawn_blocking(
      [work = std::move(work)]() mutable -> BlockingOutcome<T> {
        try {
          return BlockingOutcome<T>(std::in_place_index<0>, work());
        } catch (const std::exception& error) {
          return BlockingOutcome<T>(std::in_place_index<1>,
                                    std::string("the command's work ended abnormally: ") + error.what());
        } catch (...) {
          return BlockingOutcome<T>(std::in_place_index<1>, std::string("the command's work ended abnormally"));
        }
      },
      std::move(done));
}

// Settles a call whose blocking part gives nothing or a failure text.
inline void settle_done(const shell::Reply& reply, BlockingOutcome<Done> outcome) {
  if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(shell::CommandResult::failure(*aborted));
  const Done& done = std::get<Done>(outcome);
  reply(done ? shell::CommandResult::success(nullptr) : shell::CommandResult::failure(done.error()));
}

}  // namespace brevora
