// start_server and the profile commands.
#include "commands/profile_commands.h"

#include "session/session_commands.h"

namespace brevora {

using shell::CommandResult;

// Runs the page's profile commands in one pattern: managed state and arguments are read first, and
// a bad one settles the reply with a failure at once. The tool's work then goes to run_blocking,
// whose last callback settles the reply with the result or with the text of an aborted run.
// Starting a server takes the longest path: a running server is answered directly, otherwise a
// launch permit and a generation number are taken, and the started server counts only if it can
// still be installed under that generation.
void start_server_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply) {
  auto state = args.state<ServerState>("state");
  if (!state) return reply(CommandResult::failure(state.error()));
  auto profile = args.optional_text("profile");
  if (!profile) return reply(CommandResult::failure(profile.error()));
  std::shared_ptr<ServerState> server_state = state.take();
  if (auto running = server_state->info()) return reply(CommandResult::success(to_json(*running)));

  // Gives either a permit or a refusal text. The arguments were checked before this, so a bad call
  // never takes a permit.
  auto begun = server_state->gate()->begin_launch();
  if (auto* refusal = std::get_if<std::string>(&begun)) return reply(CommandResult::failure(*refusal));
  // Held through a shared pointer because the work lambda is not mutable: its captures are const,
  // yet the permit has to be moved out of it.
  auto permit = std::make_shared<LaunchPermit>(std::move(std::get<LaunchPermit>(begun)));
  // Taken before the work starts and compared at the end, so a start that was overtaken meanwhile
  // is reported as cancelled instead of being installed.
  const uint64_t generation = server_state->next_generation();
  const std::optional<std::string> name = profile.take();
  server_state->log(name ? "resuming profile " + *name + " and starting the local server"
                         : std::string("resuming the default profile and starting the local server"));

  run_blocking(
      app->runtime,
      [app, server_state, name, permit, generation] {
        ProfileTool tool{*server_state->gate(), app->cli, nullptr};
        return resume_profile(app->launch, *server_state, tool, name, std::move(*permit), generation);
      },
      [server_state, generation, reply](BlockingOutcome<std::variant<StartedServer, ServerStartFailure>> outcome) {
        if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(*aborted));
        auto& resumed = std::get<0>(outcome);
        if (auto* failure = std::get_if<ServerStartFailure>(&resumed)) {
          server_state->log("not connected: " + failure->user_text());
          return reply(CommandResult::failure(start_failure_value(*failure)));
        }
        StartedServer& started = std::get<StartedServer>(resumed);
        // Copied before the server is moved into the state below; the log lines and the answer
        // still need it.
        Handshake handshake = started.server->handshake;
        bool installed = server_state->install_if_current(generation, std::move(started.server), started.session);
        // The permit comes back inside the started server and is released after the install
        // attempt, whether or not that succeeded, so the launch stays covered until its outcome is
        // settled.
        started.permit.release();
        if (!installed) return reply(CommandResult::failure("the connection was cancelled"));
        server_state->follow_log_path(handshake.log);
        server_state->log("the local server is listening on port " + std::to_string(handshake.port) + " against " +
                          handshake.endpoint);
        reply(CommandResult::success(to_json(handshake)));
      });
}

void list_profiles_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply) {
  auto gate = args.state<LaunchGate>("gate");
  if (!gate) return reply(CommandResult::failure(gate.error()));
  run_blocking(
      app->runtime,
      [app, gate = gate.take()] {
        return list_profile_rows(ProfileTool{*gate, app->cli, nullptr});
      },
      [reply](BlockingOutcome<Outcome<std::vector<ProfileRow>>> outcome) {
        if (auto* aborted = std::get_if<std::string>(&outcome)) return reply(CommandResult::failure(*aborted));
        auto& rows = std::get<0>(outcome);
        // A second layer of failure: the run finished, but the profiles could not be listed.
        if (!rows) return reply(CommandResult::failure(rows.error()));
        nlohmann::json answer = nlohmann::json::array();
        for (const auto& row : rows.value()) answer.push_back(nlohmann::json(profile_row_json(row)));
        reply(CommandResult::success(std::move(answer)));
      });
}

void save_profile_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply) {
  auto gate = args.state<LaunchGate>("gate");
  if (!gate) return reply(CommandResult::failure(gate.error()));
  auto name = args.text("name");
  if (!name) return reply(CommandResult::failure(name.error()));
  auto new_name = args.optional_text("newName");
  if (!new_name) return reply(CommandResult::failure(new_name.error()));
  run_blocking(
      app->runtime,
      [app, gate = gate.take(), name = name.take(), new_name = new_name.take()]() -> Done {
        // An absent, empty or unchanged new name ends here without running the tool, so saving
        // "work" as "work" does nothing.
        if (!new_name || new_name->empty() || *new_name == name) return {};
        return rename_profile(ProfileTool{*gate, app->cli, app->launch.log}, name, new_name);
      },
      [reply](BlockingOutcome<Done> outcome) { settle_done(reply, std::move(outcome)); });
}

void forget_profile_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply) {
  auto gate = args.state<LaunchGate>("gate");
  if (!gate) return reply(CommandResult::failure(gate.error()));
  auto name = args.text("name");
  if (!name) return reply(CommandResult::failure(name.error()));
  run_blocking(
      app->runtime,
      [app, gate = gate.take(), name = name.take()] {
        return remove_profile(ProfileTool{*gate, app->cli, app->launch.log}, name);
      },
      [reply](BlockingOutcome<Done> outcome) { settle_done(reply, std::move(outcome)); });
}

}  // namespace brevora
