// The headless command surface for tests.
#include "commands/tests/commands_fixture.h"

namespace brevora::testing {

// Builds the app on a recording shell, registers the states the commands look up, and sends calls
// through the dispatcher. The call overloads all end in call_async, which returns a future; call
// waits on it.
CommandsFixture::CommandsFixture() {
  app = std::make_shared<AppHandle>(AppHandle{shell, runtime, launch(), &cli});
  locations = std::make_shared<MachineLocations>(program_location_rows(cli));
  auto& states = shell.states();
  states.manage(state);
  states.manage(gate);
  states.manage(sign_ins);
  states.manage(locations);
  states.manage(std::make_shared<SessionIndexWatch>(sessions_file_probe(cli.config_directory)));
  shell.set_command_handler(CommandDispatcher(app).handler());
}

CommandsFixture::~CommandsFixture() {
  // The local server is stopped while the runtime still runs, and only then is the runtime shut
  // down.
  state->stop();
  runtime.shutdown();
}

shell::CommandResult CommandsFixture::call(const std::string& command, json args) {
  shell::CommandCall made;
  made.window = "main";
  made.command = command;
  made.args = std::move(args);
  return call(std::move(made));
}

shell::CommandResult CommandsFixture::call(shell::CommandCall made) {
  auto answer = call_async(std::move(made));
  // Bounds the wait, so a command that never settles fails its test instead of hanging the run.
  if (answer.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the call was never settled";
    return shell::CommandResult::failure("never settled");
  }
  return answer.get();
}

std::future<shell::CommandResult> CommandsFixture::call_async(shell::CommandCall made) {
  // Shared with the callback, because this function returns before the answer arrives. It can be
  // set only once.
  auto answer = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = answer->get_future();
  CommandDispatcher(app).handler()(std::move(made),
                                   [answer](shell::CommandResult result) { answer->set_value(std::move(result)); });
  return future;
}

std::future<shell::CommandResult> CommandsFixture::call_async(const std::string& command, json args) {
  shell::CommandCall made;
  made.window = "main";
  made.command = command;
  made.args = std::move(args);
  return call_async(std::move(made));
}

std::string failure_text(const shell::CommandResult& result) {
  // A resolved call gives a marked text, so a test expecting a failure shows the value it got.
  if (result.ok) return "<resolved: " + result.value.dump() + ">";
  return result.value.is_string() ? result.value.get<std::string>() : result.value.dump();
}

}  // namespace brevora::testing
