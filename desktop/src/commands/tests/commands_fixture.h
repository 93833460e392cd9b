#pragma once
// The command surface as the page meets it, headless: the dispatcher behind a recording shell,
// with the program's states registered as start-up registers them, over the fake tool.
#include <fstream>
#include <future>
#include <memory>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "commands/machine_locations.h"
#include "runtime.h"
#include "session/session_index_watch.h"
#include "shell/recording_shell.h"
#include "tests/launch_fixture.h"

namespace brevora::testing {

class CommandsFixture : public LaunchFixture {
 protected:
  CommandsFixture();
  ~CommandsFixture() override;

  // A page's call with keyed arguments, answered as the page would receive it.
  shell::CommandResult call(const std::string& command, json args = json::object());
  shell::CommandResult call(shell::CommandCall call);
  // The same, not waited for.
  std::future<shell::CommandResult> call_async(shell::CommandCall call);
  std::future<shell::CommandResult> call_async(const std::string& command, json args = json::object());

  // The fake tool's local server requests, in order.
  std::vector<json> http_records() { return read_records(config.path(), "http"); }
  std::vector<json> auth_records() { return read_records(config.path(), "auth"); }

  shell::RecordingShell shell;
  AsyncRuntime runtime{2, 4};
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<MachineLocations> locations;
};

// The text of a failure, or a marker when the call succeeded.
std::string failure_text(const shell::CommandResult& result);

}  // namespace brevora::testing
