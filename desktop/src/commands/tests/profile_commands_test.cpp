// start_server and the profile commands, through the dispatcher, against the fake tool.
#include <gtest/gtest.h>

#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

// Every test starts with two profiles, "work" as the default and "ci" beside it, written before
// the first command can run the tool. Tests then compare three things: the command's answer, the
// program's log, and the tool runs that the fake tool recorded. The last shows when a command was
// answered without running anything.
class ProfileCommandsTest : public CommandsFixture {
 protected:
  ProfileCommandsTest() {
    write_scenario(config.path(), {{"profiles",
                                    {{{"name", "work"}, {"token_store", "session"}, {"default", true}},
                                     {{"name", "ci"}, {"token_store", "keyring"}, {"default", false}}}}});
  }
  size_t runs_of(const std::string& subcommand) {
    size_t count = 0;
    // The subcommand is the second recorded argument, as in "auth use ci". The comparison adds 0
    // or 1. Counts cover the whole test, so a later step compares with a count taken before it.
    for (const auto& record : auth_records()) count += record["argv"][1] == subcommand;
    return count;
  }
};

TEST_F(ProfileCommandsTest, StartServerResumesTheDefaultProfileThenAnswersTheRunningServer) {
  auto started = call("start_server", {{"profile", nullptr}});
  ASSERT_TRUE(started.ok) << failure_text(started);
  const auto port = started.value["port"].get<uint16_t>();
  EXPECT_EQ(state->info()->port, port);
  // The control token is kept out of what the page receives.
  EXPECT_EQ(started.value.find("control_token"), started.value.end());
  EXPECT_TRUE(logged("resuming the default profile and starting the local server"));
  EXPECT_TRUE(logged("the local server is listening on port " + std::to_string(port) + " against " +
                     started.value["endpoint"].get<std::string>()));
  // The default profile is resumed as it is; "auth use" is not run for it.
  EXPECT_EQ(runs_of("use"), 0u);
  // Nothing still counts as running at the gate once the start has been answered, though the
  // server lives on.
  EXPECT_EQ(gate->running(), 0u);

  // Another profile while one runs: the running server's handshake, nothing run, nothing logged.
  const size_t listings = runs_of("list");
  auto again = call("start_server", {{"profile", "ci"}});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["port"], port);
  // An unchanged count shows that the running server is looked for before any profile is listed.
  EXPECT_EQ(runs_of("list"), listings);
  EXPECT_FALSE(logged("resuming profile ci and starting the local server"));
}

TEST_F(ProfileCommandsTest, StartServerRejectsWithTheFailure) {
  // Kept to show that a start refused at the gate leaves the current generation standing, so it
  // cannot invalidate other work that relies on it.
  const uint64_t generation = state->next_generation();
  gate->close();
  EXPECT_EQ(failure_text(call("start_server")), "Brevora is installing an update");
  EXPECT_TRUE(state->is_current_generation(generation));
  gate->reopen();

  EXPECT_EQ(failure_text(call("start_server", {{"profile", "ci"}})),
            "this profile has no sign-in to resume on this computer");
  EXPECT_TRUE(logged("resuming profile ci and starting the local server"));
  EXPECT_TRUE(logged("not connected: this profile has no sign-in to resume on this computer"));
  // The page is told by an event as well as by the failed call, and the event names the profile
  // that needs a sign-in.
  EXPECT_EQ(events->named("session-ended").back(), json({{"profile", "ci"}, {"reason", "needs_sign_in"}}));

  EXPECT_EQ(failure_text(call("start_server", {{"profile", "nobody"}})), "no profile named nobody");

  // ("auth use ci" above made ci the tool's default, so the profile is named.)
  calls->script(DesktopCallFailure{DesktopCallFailure::Kind::unreachable, ""});
  auto unreachable = call("start_server", {{"profile", "work"}});
  EXPECT_FALSE(unreachable.ok);
  // This failure is an object with a reason beside the message, so it is compared whole and not by
  // its text alone.
  EXPECT_EQ(unreachable.value,
            json({{"reason", "unreachable"}, {"message", "the Brevora server could not be reached"}}));
  EXPECT_TRUE(logged("not connected: the Brevora server could not be reached"));
  EXPECT_FALSE(state->info());
  // A failed start must give its place at the gate back.
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(ProfileCommandsTest, DisconnectDuringAStartCancelsItAndLeavesNoProcess) {
  write_scenario(config.path(), {{"profiles", {{{"name", "work"}, {"token_store", "session"}, {"default", true}}}},
                                 {"serve", {{"handshake_delay_ms", 2000}}}});
  // Not waited for, so that the disconnect can arrive during the 2000 ms the fake server holds
  // back its handshake.
  auto start = call_async("start_server");
  // Waits until the server process has recorded itself; a disconnect sent earlier could find no
  // process to end, and the test would prove nothing about leftovers.
  ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "serve").empty(); }));
  EXPECT_TRUE(call("disconnect").ok);
  // A bounded wait first, because get() alone would block for as long as the start went on.
  ASSERT_EQ(start.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(failure_text(start.get()), "the connection was cancelled");
  pid_t server = read_records(config.path(), "serve").at(0)["pid"].get<pid_t>();
  // Polled, as the process may take a moment to disappear after the start has been answered.
  EXPECT_TRUE(eventually([&] { return process_gone(server); }));
  EXPECT_FALSE(state->info());
  EXPECT_TRUE(eventually([&] { return gate->running() == 0; }));
  EXPECT_FALSE(logged("the local server is listening on port"));
}

TEST_F(ProfileCommandsTest, ListRenameAndForgetProfiles) {
  auto listed = call("list_profiles");
  ASSERT_TRUE(listed.ok) << failure_text(listed);
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0]["name"], "work");
  EXPECT_EQ(listed.value[0]["default"], true);
  EXPECT_EQ(listed.value[1]["token_store"], "keyring");

  // No new name, an empty one, a null one or the same one: nothing runs.
  for (const json& args :
       {json{{"name", "work"}}, json{{"name", "work"}, {"newName", nullptr}}, json{{"name", "work"}, {"newName", ""}},
        json{{"name", "work"}, {"newName", "work"}}, json{{"name", "work"}, {"newname", "other"}}}) {
    // The last of these spells the key "newname". Argument names are matched by case, so it counts
    // as giving no new name and its value "other" is ignored.
    auto saved = call("save_profile", args);
    EXPECT_TRUE(saved.ok) << args.dump();
    EXPECT_TRUE(saved.value.is_null());
  }
  EXPECT_EQ(runs_of("rename"), 0u);

  EXPECT_TRUE(call("save_profile", {{"name", "work"}, {"newName", "office"}}).ok);
  // Listed afresh, so this shows the tool's own state after the rename; the profile keeps its
  // place in the list.
  EXPECT_EQ(call("list_profiles").value[0]["name"], "office");
  EXPECT_TRUE(call("forget_profile", {{"name", "ci"}}).ok);
  EXPECT_EQ(call("list_profiles").value.size(), 1u);
  auto unknown = call("forget_profile", {{"name", "nobody"}});
  EXPECT_FALSE(unknown.ok);
  // Searched for and not compared whole, since the message may carry more than this phrase.
  EXPECT_NE(failure_text(unknown).find("no profile named nobody"), std::string::npos) << failure_text(unknown);

  write_scenario(config.path(), {{"auth", {{"list", {{"stdout", "not a listing"}}}}}});
  // rfind(..., 0) == 0 tests for a prefix; what follows it depends on how the listing failed to
  // parse.
  EXPECT_EQ(failure_text(call("list_profiles")).rfind("unexpected profile listing: ", 0), 0u);
}

}  // namespace
}  // namespace brevora::testing
