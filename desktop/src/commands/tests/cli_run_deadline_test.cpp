// Runs of the tool are confined and bounded: a hung run is ended at its deadline, with everything
// it started, and its launch permit is given back.
#include <gtest/gtest.h>

#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

class CliRunDeadlineTest : public CommandsFixture {};

TEST_F(CliRunDeadlineTest, AHungRunIsEndedAtItsDeadlineAndLeavesNoProcess) {
  // Long enough for the tool to start and record itself on a loaded two-core machine.
  cli.run_deadline = 12s;
  write_scenario(config.path(), {{"auth", {{"list", {{"hang", true}, {"children", true}}}}}});
  auto listed = call("list_profiles");
  EXPECT_EQ(failure_text(listed), "brevora auth list did not finish within 12 s and was ended");
  pid_t tool = auth_records().at(0)["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return process_gone(tool); }));
  for (const auto& tree : read_records(config.path(), "tree")) {
    for (const auto& pid : tree["pids"]) EXPECT_TRUE(eventually([&] { return process_gone(pid.get<pid_t>()); }));
  }
  EXPECT_EQ(gate->running(), 0u);

  // The next run, not hung, succeeds.
  write_scenario(config.path(), json::object());
  EXPECT_TRUE(call("list_profiles").ok);
}

}  // namespace
}  // namespace brevora::testing
