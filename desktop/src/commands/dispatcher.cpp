// The command table and the short bodies that run inside the dispatcher.
#include "commands/dispatcher.h"

#include <array>

#include "commands/app_files.h"
#include "commands/machine_locations.h"
#include "commands/print_app.h"
#include "commands/profile_commands.h"
#include "commands/server_request.h"
#include "logs/redact.h"
#include "permissions/permission_catalogue.hpp"
#include "session/desktop_session.h"
#include "session/session_commands.h"
#include "session/session_index_watch.h"
#include "updates/app_updates.h"

namespace brevora {
namespace {

using shell::CommandResult;
using shell::Reply;
using Body = void (*)(std::shared_ptr<AppHandle>, const CallArgs&, Reply);

// Where a body runs: `dispatcher` runs it inside dispatch(), so the shell's call waits until the
// body returns; `task` hands it to the runtime and dispatch() returns at once. A body that waits
// belongs under `task`.
enum class Runs { dispatcher, task };

// One row of the table. The name is a view of a string literal, so it stays valid for the whole
// run. The body is a plain function pointer: it can hold no state and gets everything through the
// app handle, the arguments and the reply.
struct CommandEntry {
  std::string_view name;
  Runs runs;
  Body body;
};

// A failed step settles the call with its text and ends the body.
#define TAKE(variable, expression)                                                       \
  auto variable##_taken = (expression);                                                  \
  if (!variable##_taken) return reply(CommandResult::failure(variable##_taken.error())); \
  auto variable = variable##_taken.take()

// Serves each row that names it in the table: the command's own name picks the request, so
// server_request_for has to know that name. The state is taken first, so a missing state is
// refused before a bad argument. The answer comes through the callback, which holds its own copy
// of the reply.
void request_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(request, server_request_for(args.call().command, args));
  send_server_request(app->runtime, state, std::move(request), [reply](Outcome<nlohmann::json> answer) {
    reply(answer ? CommandResult::success(answer.take()) : CommandResult::failure(answer.error()));
  });
}

// print_app receives the reply and settles the call; this body answers only when the state or an
// argument is refused.
void print_app_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(url, args.text("url"));
  TAKE(title, args.text("title"));
  print_app(app, state, url, title, reply);
}

// Without an update controller (a program set up without one, as in tests of other commands) every
// state query answers as a build without updates.
nlohmann::json unavailable_update_state() { return nlohmann::json{{"state", "unavailable"}, {"reason", "dev_build"}}; }
// Put in brackets after the refusals of download and install when no controller is held, as in `no
// update is offered to download (Unavailable { reason: DevBuild })`.
constexpr const char* kUnavailableDiagnostic = "Unavailable { reason: DevBuild }";

// TAKE is not used for the controller: a missing one is an ordinary answer here, a success with
// the unavailable state, and not the refusal text that args.state gives.
void update_state_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  auto updates = args.state<AppUpdates>("updates");
  if (!updates) return reply(CommandResult::success(unavailable_update_state()));
  reply(CommandResult::success(update_state_json(updates.take()->State())));
}
// A missing controller answers as update_state does. Otherwise the shared pointer moves into the
// job, which keeps the controller alive until the check is over.
void update_check_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  auto held = args.state<AppUpdates>("updates");
  if (!held) return reply(CommandResult::success(unavailable_update_state()));
  // The check waits on the network: it runs on the blocking pool, never on a task thread.
  run_blocking(app->runtime, [updates = held.take()] { return update_state_json(updates->Check()); },
               [reply](BlockingOutcome<nlohmann::ordered_json> outcome) {
                 // The outcome holds either the job's value or a text. The text has to be ruled
                 // out first, since std::get throws for an alternative that is not held.
                 if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(*aborted));
                 reply(CommandResult::success(std::get<nlohmann::ordered_json>(outcome)));
               });
}
void update_download_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  if (auto held = args.state<AppUpdates>("updates")) {
    run_blocking(app->runtime, [updates = held.take()] { return updates->Download(); },
                 [reply](BlockingOutcome<std::optional<std::string>> outcome) {
                   if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(*aborted));
                   // Two layers: the outer alternative tells whether the job gave a result, the
                   // optional inside it whether Download() refused. An empty optional is success
                   // and answers null.
                   const auto& refused = std::get<std::optional<std::string>>(outcome);
                   reply(refused ? CommandResult::failure(*refused) : CommandResult::success(nullptr));
                 });
    return;
  }
  reply(CommandResult::failure(std::string("no update is offered to download (") + kUnavailableDiagnostic + ")"));
}
// Without a controller an install is a failure, unlike a state query. With one, a finished job has
// three endings: a refusal text, a restart, or neither, which answers null.
void update_install_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  auto held = args.state<AppUpdates>("updates");
  if (!held) {
    return reply(CommandResult::failure(std::string("no update is ready to install (") + kUnavailableDiagnostic + ")"));
  }
  // The install waits on the teardown and writes files: it runs on the blocking pool.
  run_blocking(app->runtime, [updates = held.take()] { return updates->Install(); },
               [reply](BlockingOutcome<InstallResult> outcome) {
                 if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(*aborted));
                 const auto& result = std::get<InstallResult>(outcome);
                 if (result.refused) return reply(CommandResult::failure(*result.refused));
                 // A successful install never answers: the program is restarting into the new version.
                 if (!result.restarting) reply(CommandResult::success(nullptr));
               });
}

// Runs in the dispatcher, so the page gets its null only after stop() has returned. A missing
// state is refused before anything is stopped.
void disconnect_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  state->stop();
  state->log("disconnected: stopping the local server");
  reply(CommandResult::success(nullptr));
}

void record_app_log_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(message, args.text("message"));
  state->log(message);
  reply(CommandResult::success(nullptr));
}

// The arguments are taken in a fixed order and the first bad one settles the call, so no log is
// read on a bad argument. Absent ones go on as empty optionals, apart from `descending`, which
// then counts as false.
void read_server_log_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(search, args.optional_text("search"));
  TAKE(sort_name, args.optional_text("sort"));
  std::optional<LogSort> sort;
  if (sort_name) {
    // The names are matched exactly: `Stamp` is refused, with a text that names the key and the
    // command. No `sort` at all leaves the choice to read_log_page.
    if (*sort_name == "stamp")
      sort = LogSort::stamp;
    else if (*sort_name == "source")
      sort = LogSort::source;
    else if (*sort_name == "message")
      sort = LogSort::message;
    else
      return reply(CommandResult::failure(
          args.invalid("sort", "unknown variant, expected one of `stamp`, `source`, `message`").text));
  }
  TAKE(descending, args.optional_boolean("descending"));
  TAKE(before, args.optional_unsigned("before"));
  TAKE(after, args.optional_unsigned("after"));
  TAKE(limit, args.optional_unsigned("limit"));
  auto page = read_log_page(state->logs(), state->log_directory().string(), search, sort, descending.value_or(false),
                            before, after, limit);
  reply(CommandResult::success(nlohmann::json(page)));
}

void machine_locations_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(locations, args.state<MachineLocations>("locations"));
  TAKE(state, args.state<ServerState>("state"));
  reply(CommandResult::success(list_machine_locations(*locations, *state)));
}

// The page sends a key. reveal_location_by_key gets it together with both states, and its value or
// its error becomes the answer.
void reveal_location_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(locations, args.state<MachineLocations>("locations"));
  TAKE(state, args.state<ServerState>("state"));
  TAKE(key, args.text("key"));
  auto revealed = reveal_location_by_key(app->shell, *locations, *state, key);
  reply(revealed ? CommandResult::success(revealed.take()) : CommandResult::failure(revealed.error()));
}

// The answer rests on two states: the watch, and whether a sign-in is waiting, asked once at the
// moment the command runs.
void sessions_written_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(watch, args.state<SessionIndexWatch>("watch"));
  TAKE(sign_ins, args.state<SignInInFlight>("signIns"));
  reply(CommandResult::success(sessions_written(*watch, sign_ins->is_waiting())));
}

void note_sessions_seen_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(watch, args.state<SessionIndexWatch>("watch"));
  watch->note_seen();
  reply(CommandResult::success(nullptr));
}

// Lets open_approval_page open a page through the shell. It borrows the shell by reference and so
// must not outlive it.
class ShellUrlOpener : public UrlOpener {
 public:
  explicit ShellUrlOpener(shell::Shell& shell) : shell_(shell) {}
  Done open(const std::string& url) override {
    // open_url reports the other way round from Done: a value it returns is the failure text, and
    // an empty result counts as success.
    if (auto failure = shell_.open_url(url)) return fail(*failure);
    return {};
  }

 private:
  shell::Shell& shell_;
};

void open_sign_in_page_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(sign_ins, args.state<SignInInFlight>("signIns"));
  ShellUrlOpener opener(app->shell);
  // Called directly and not from a task, because the opener lives on this body's stack and is gone
  // when the body returns.
  Done opened = open_approval_page(opener, *sign_ins);
  reply(opened ? CommandResult::success(nullptr) : CommandResult::failure(opened.error()));
}

// Answers null once cancel() returns, without asking whether a sign-in was waiting. begin_sign_in
// does its work on the blocking pool, so this command can be served meanwhile.
void cancel_sign_in_body(std::shared_ptr<AppHandle>, const CallArgs& args, Reply reply) {
  TAKE(sign_ins, args.state<SignInInFlight>("signIns"));
  sign_ins->cancel();
  reply(CommandResult::success(nullptr));
}

// The job copies the name and the endpoint and shares the app and the state, because `args` does
// not last beyond this body while the sign-in may.
void begin_sign_in_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(name, args.text("name"));
  TAKE(endpoint, args.text("endpoint"));
  run_blocking(
      app->runtime, [app, state, name, endpoint] { return begin_sign_in(app->launch, *state, name, endpoint); },
      [reply](BlockingOutcome<std::variant<Handshake, SessionOpenFailure>> outcome) {
        if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(aborted_session_task_value(*aborted)));
        // Index 0 is the job's own result, itself a variant, so the call has three endings:
        // aborted, signed in with a handshake, or a session failure sent as JSON.
        auto& signed_in = std::get<0>(outcome);
        if (auto* handshake = std::get_if<Handshake>(&signed_in))
          return reply(CommandResult::success(to_json(*handshake)));
        reply(CommandResult::failure(std::get<SessionOpenFailure>(signed_in).to_json()));
      });
}

// The job gives no value beyond success or failure, so settle_done turns the whole outcome into
// the answer.
void sign_out_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  run_blocking(
      app->runtime, [state] { return sign_out(*state); },
      [reply](BlockingOutcome<Done> outcome) { settle_done(reply, std::move(outcome)); });
}

void switch_role_body(std::shared_ptr<AppHandle> app, const CallArgs& args, Reply reply) {
  TAKE(state, args.state<ServerState>("state"));
  TAKE(raw_role, args.member("roleId"));
  // The reader takes an object with the key `roleId`, so the raw member is wrapped again: a page
  // value of 7 becomes {"roleId": 7}. A refusal from it holds only the reason; args.invalid adds
  // the key and the command.
  auto role = switch_role_argument(nlohmann::json{{"roleId", raw_role}});
  if (auto* invalid = std::get_if<InvalidArgument>(&role)) {
    return reply(CommandResult::failure(args.invalid("roleId", invalid->reason).text));
  }
  run_blocking(
      app->runtime,
      [app, state, role_id = std::get<uint32_t>(role)] { return switch_role(app->launch, *state, role_id); },
      [reply](BlockingOutcome<std::optional<SessionOpenFailure>> outcome) {
        if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(aborted_session_task_value(*aborted)));
        // An optional that holds something is the failure here; an empty one answers success with
        // null.
        auto& failure = std::get<0>(outcome);
        reply(failure ? CommandResult::failure(failure->to_json()) : CommandResult::success(nullptr));
      });
}

#undef TAKE

// The array size has to match the rows. Too many rows do not compile; too few do, and leave rows
// with an empty name and a null body, which find_command would return for an empty name. If a name
// stands twice, the first row wins.
constexpr std::array<CommandEntry, 35> kCommands = {{
    {"app_url", Runs::task, request_body},
    {"app_branches", Runs::task, request_body},
    {"app_readme", Runs::task, request_body},
    {"app_thumbnail", Runs::task, request_body},
    {"launchpad", Runs::task, request_body},
    {"save_launchpad", Runs::task, request_body},
    {"list_all_apps", Runs::task, request_body},
    {"list_projects", Runs::task, request_body},
    {"create_project", Runs::task, request_body},
    {"local_settings", Runs::task, request_body},
    {"set_local_settings", Runs::task, request_body},
    {"current_user", Runs::task, request_body},
    {"list_roles", Runs::task, request_body},
    {"print_app", Runs::task, print_app_body},
    {"save_app_file", Runs::task, save_app_file_command},
    {"start_server", Runs::task, start_server_command},
    {"list_profiles", Runs::task, list_profiles_command},
    {"save_profile", Runs::task, save_profile_command},
    {"forget_profile", Runs::task, forget_profile_command},
    {"begin_sign_in", Runs::task, begin_sign_in_body},
    {"sign_out", Runs::task, sign_out_body},
    {"switch_role", Runs::task, switch_role_body},
    {"update_check", Runs::task, update_check_body},
    {"update_download", Runs::task, update_download_body},
    {"update_install", Runs::task, update_install_body},
    {"update_state", Runs::dispatcher, update_state_body},
    {"disconnect", Runs::dispatcher, disconnect_body},
    {"record_app_log", Runs::dispatcher, record_app_log_body},
    {"read_server_log", Runs::dispatcher, read_server_log_body},
    {"machine_locations", Runs::dispatcher, machine_locations_body},
    {"reveal_location", Runs::dispatcher, reveal_location_body},
    {"sessions_written", Runs::dispatcher, sessions_written_body},
    {"note_sessions_seen", Runs::dispatcher, note_sessions_seen_body},
    {"open_sign_in_page", Runs::dispatcher, open_sign_in_page_body},
    {"cancel_sign_in", Runs::dispatcher, cancel_sign_in_body},
}};

// The pointer leads into the constant table, which lives as long as the program, so a task may
// keep it. Null means the name is not in the table.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// Runs a body; whatever escapes it settles the call instead of ending a thread of the program.
void run_body(const CommandEntry& entry, const std::shared_ptr<AppHandle>& app, const shell::CommandCall& call,
              const Reply& reply) {
  // Guards the body's own run; work handed to run_blocking reports through its outcome. The
  // CallArgs is a temporary that refers to `call` and ends with this statement, so a body copies
  // out whatever its later callbacks need.
  try {
    entry.body(app, CallArgs(call, app->shell.states()), reply);
  } catch (const std::exception& error) {
    // The reply passed in is the one dispatch() has wrapped, so the exception's words are cleaned
    // like other failure texts.
    reply(CommandResult::failure("command " + call.command + " failed unexpectedly: " + error.what()));
  }
}

// The program cleans the failure texts it hands the page itself: a tool's or a server's words may
// carry a token or a URL with a user part, whichever road they came by.
Reply cleaning_failures(Reply reply) {
  // Successes go through untouched. A failure that is a bare string is cleaned whole, an object
  // only in its `message`, so outside words in a failure object belong under that key.
  return [reply = std::move(reply)](CommandResult result) {
    if (!result.ok) {
      if (result.value.is_string()) {
        result.value = redact_secrets(result.value.get<std::string>());
      } else if (result.value.is_object()) {
        auto message = result.value.find("message");
        if (message != result.value.end() && message->is_string()) *message = redact_secrets(message->get<std::string>());
      }
    }
    reply(std::move(result));
  };
}

// Looks up the part before the first dot among the catalogue's groups: for `a.b.c` that is `a`. A
// name without a dot, an unlisted part or a plugin's group gives false.
bool is_shell_core_command(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const std::string module = name.substr(0, dot);
  for (const auto& group : shell_permission_catalogue()) {
    if (group.name == module) return !group.plugin;
  }
  return false;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

// Chooses only the wording of the refusal. `nope` has no dot, so it gives `Command nope not
// found`.
std::string unknown_command_text(const std::string& name) {
  if (is_shell_core_command(name)) return "the desktop shell's " + name + " is not offered to pages";
  return "Command " + name + " not found";
}

bool CommandDispatcher::dispatch(shell::CommandCall call, shell::Reply reply) const {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  // Wrapped before the two ways part, so bodies run at once and bodies run as tasks both answer
  // through the cleaning.
  reply = cleaning_failures(std::move(reply));
  if (entry->runs == Runs::dispatcher) {
    run_body(*entry, app_, call, reply);
    return true;
  }
  // The task may outlast this call and the dispatcher: it owns the call and the reply, shares the
  // app handle, and keeps a bare pointer only into the constant table.
  app_->runtime.spawn(
      [entry, app = app_, call = std::move(call), reply = std::move(reply)] { run_body(*entry, app, call, reply); });
  return true;
}

shell::CommandHandler CommandDispatcher::handler() const {
  // The handler holds its own copy of the dispatcher, so it does not depend on the original
  // staying alive; both share one app handle.
  return [dispatcher = *this](shell::CommandCall call, shell::Reply reply) {
    // Copied before the call is moved away, since the refusal still needs the name. The reply is
    // passed on as a copy for the same reason.
    const std::string name = call.command;
    if (!dispatcher.dispatch(std::move(call), reply)) reply(CommandResult::failure(unknown_command_text(name)));
  };
}

}  // namespace brevora
