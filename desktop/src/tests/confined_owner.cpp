// Owns one confined child for a test that kills this process with SIGKILL: starts the fake tool's
// call with the given configuration directory confined, says "ready", and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "confined_child.h"
#include "platform/command.h"
#include "platform/job_holder.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (argc > 3 && std::string(argv[3]) == "scan") brevora::platform::find_children_by_scan(true);
  brevora::platform::Command command;
  command.program = argv[1];
  command.args = {"auth", "desktop-token", "--profile", "owner"};
  command.env_set = {{"BREVORA_CONFIG_DIR", argv[2]}};
  command.stdin_mode = brevora::platform::Stdio::null;
  command.stdout_mode = brevora::platform::Stdio::null;
  command.stderr_mode = brevora::platform::Stdio::null;
  auto child = brevora::spawn_confined(command, "brevora auth desktop-token");
  if (!child) {
    std::printf("failed: %s\n", child.error().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
