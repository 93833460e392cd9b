#include <gtest/gtest.h>

#include "session/session_commands.h"
#include "tests/launch_fixture.h"

namespace brevora::testing {
namespace {

using Kind = DesktopCallFailure::Kind;

SessionToken role_token(const std::string& text, uint32_t role) {
  SessionToken token = make_token(text, role);
  token.sign_in_id = "sign-in-1";
  return token;
}

class SessionCommandsTest : public LaunchFixture {
 protected:
  json rejection(const std::variant<Handshake, SessionOpenFailure>& answer) {
    if (!std::holds_alternative<SessionOpenFailure>(answer)) return nullptr;
    return json::parse(std::get<SessionOpenFailure>(answer).to_json().dump());
  }
};

TEST(SignInEndpoint, AUserPartIsRefusedAndNeverRepeated) {
  struct Case {
    std::string endpoint;
    std::optional<std::string> cut;  // none: accepted
  };
  const std::vector<Case> cases = {
      {"https://brevora.example", std::nullopt},
      {"https://brevora.example/a@b?c=@d#@e", std::nullopt},
      {"https://ann:secret@brevora.example/x", "https://brevora.example/x"},
      {"https://a@b@brevora.example", "https://brevora.example"},
      {"ann@brevora.example/x", "brevora.example/x"},
      {"brevora.example/ann@x", std::nullopt},
      // Read by a browser, the backslash ends the host, yet the plain reading still sees a user part.
      {"https://brevora.example\\@evil.example/", "https://evil.example/"},
      {"https://ann@[::1]:8443/", "https://[::1]:8443/"},
  };
  for (const auto& c : cases) {
    auto checked = check_sign_in_endpoint(c.endpoint);
    if (!c.cut) {
      ASSERT_TRUE(checked) << c.endpoint;
      EXPECT_EQ(checked.value(), c.endpoint);
    } else {
      ASSERT_FALSE(checked) << c.endpoint;
      EXPECT_EQ(checked.error(), *c.cut) << c.endpoint;
      EXPECT_EQ(checked.error().find("secret"), std::string::npos);
    }
  }
}

TEST_F(SessionCommandsTest, BeginSignInRefusesAUserPartBeforeAnythingRuns) {
  auto answer = begin_sign_in(launch(), *state, "work", "https://ann:secret@brevora.example");
  EXPECT_EQ(rejection(answer),
            json({{"reason", "failed"}, {"message", "a sign-in's endpoint may not carry a user name or password"}}));
  EXPECT_TRUE(logged("not signing in to https://brevora.example: the endpoint carries a user name or password"));
  EXPECT_EQ(shell_log().find("secret"), std::string::npos);
  EXPECT_TRUE(calls->profiles.empty());
}

TEST_F(SessionCommandsTest, BeginSignInReplacesTheRunningServer) {
  auto earlier = start_and_install();
  ASSERT_TRUE(earlier);
  pid_t earlier_pid = read_records(config.path(), "serve").at(0)["pid"].get<pid_t>();

  auto answer = begin_sign_in(launch(), *state, "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<Handshake>(answer)) << rejection(answer).dump();
  const Handshake& handshake = std::get<Handshake>(answer);
  EXPECT_EQ(state->info()->port, handshake.port);
  EXPECT_NE(state->session(), earlier->session);
  EXPECT_TRUE(logged("signing in to https://brevora.example with the browser as profile work"));
  EXPECT_TRUE(logged("signed in; the local server is listening on port " + std::to_string(handshake.port) +
                     " against " + handshake.endpoint));
  EXPECT_TRUE(eventually([&] { return process_gone(earlier_pid); }, 20s));
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(SessionCommandsTest, ACancelledSignInLeavesNoServer) {
  calls->cancel_during_sign_in = true;
  auto answer = begin_sign_in(launch(), *state, "work", "https://brevora.example");
  EXPECT_EQ(rejection(answer), json({{"reason", "cancelled"}}));
  EXPECT_TRUE(logged("not signed in: the sign-in was cancelled"));
  EXPECT_EQ(state->session(), nullptr);
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(SessionCommandsTest, SignOutDisconnectsEvenWhenTheToolFails) {
  Done nothing = sign_out(*state);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "this window is not signed in with the browser");
  EXPECT_TRUE(calls->signed_out.empty());

  ASSERT_TRUE(start_and_install());
  calls->sign_out_failure = DesktopCallFailure{Kind::unreachable, ""};
  Done failed = sign_out(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (DesktopCallFailure{Kind::unreachable, ""}.user_text()));
  EXPECT_TRUE(logged("the sign-out failed: " + failed.error()));
  EXPECT_EQ(state->session(), nullptr);

  calls->sign_out_failure.reset();
  ASSERT_TRUE(start_and_install());
  EXPECT_TRUE(sign_out(*state));
  EXPECT_TRUE(logged("signed the profile out: stopping the local server"));
  EXPECT_EQ(state->session(), nullptr);
  EXPECT_EQ(calls->signed_out, (std::vector<std::string>{"work", "work"}));
  EXPECT_TRUE(events->named("session-ended").empty()) << "a sign-out is not a session that ended by itself";
}

TEST_F(SessionCommandsTest, SwitchRoleNeedsAConnectionAndReportsTheMove) {
  auto refused = switch_role(launch(), *state, 5);
  ASSERT_TRUE(refused);
  EXPECT_EQ(json::parse(refused->to_json().dump()),
            json({{"reason", "failed"}, {"message", "this window is not connected; connect again first"}}));

  write_scenario(config.path(), {{"serve", {{"follow_roles", true}}}});
  calls->script(role_token("first", 3));
  auto server = start_and_install();
  ASSERT_TRUE(server);
  calls->script(role_token("moved", 5));
  EXPECT_FALSE(switch_role(launch(), *state, 5));
  ASSERT_EQ(events->named("role-changed").size(), 1u);
  EXPECT_EQ(events->named("role-changed")[0]["role_id"], 5);
  EXPECT_EQ(events->named("role-changed")[0]["started_in_this_window"], true);

  calls->script(DesktopCallFailure{Kind::role_not_held, ""});
  auto not_held = switch_role(launch(), *state, 6);
  ASSERT_TRUE(not_held);
  EXPECT_EQ(json::parse(not_held->to_json().dump()), json({{"reason", "role_not_held"}}));
}

TEST(SwitchRoleArgument, OnlyARoleIdIsTaken) {
  EXPECT_EQ(std::get<uint32_t>(switch_role_argument({{"roleId", 7}})), 7u);
  for (const json& bad : {json::object(), json({{"roleId", 0}}), json({{"roleId", "7"}}),
                          json({{"roleId", 2147483648u}}), json({{"role", 7}}), json::array()}) {
    auto read = switch_role_argument(bad);
    ASSERT_TRUE(std::holds_alternative<InvalidArgument>(read)) << bad.dump();
    EXPECT_EQ(std::get<InvalidArgument>(read).key, "roleId");
    EXPECT_FALSE(std::get<InvalidArgument>(read).reason.empty());
  }
}

// A sign-in or switch whose task ended abnormally rejects like any other failure of theirs.
TEST(AbortedSessionTask, RejectsWithTheFailedObject) {
  EXPECT_EQ(aborted_session_task_value("the command's work ended abnormally: boom").dump(),
            R"({"reason":"failed","message":"the command's work ended abnormally: boom"})");
  EXPECT_EQ(aborted_session_task_value(std::string(400, 'x'))["message"].get<std::string>().size(), 299u + 3u)
      << "clipped like every failure message";
}

TEST_F(SessionCommandsTest, AResumeWithoutASignInEndsTheSessionOnlyWhileNothingMovedOn) {
  const std::string no_sign_in = "this profile has no sign-in to resume on this computer";
  calls->script(DesktopCallFailure{Kind::not_signed_in, ""});
  auto generation = state->next_generation();
  auto resumed = resume_server_for_profile(launch(), *state, generation, "work");
  EXPECT_EQ(std::get<ServerStartFailure>(resumed).user_text(), no_sign_in);
  ASSERT_EQ(events->named("session-ended").size(), 1u);
  EXPECT_EQ(events->named("session-ended")[0], json({{"profile", "work"}, {"reason", "needs_sign_in"}}));

  calls->script(DesktopCallFailure{Kind::ended, ""});
  auto overtaken = state->next_generation();
  state->next_generation();
  resumed = resume_server_for_profile(launch(), *state, overtaken, "work");
  EXPECT_EQ(std::get<ServerStartFailure>(resumed).user_text(), no_sign_in);
  EXPECT_EQ(events->named("session-ended").size(), 1u) << "a resume overtaken by another start stays quiet";

  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  resumed = resume_server_for_profile(launch(), *state, state->next_generation(), "work");
  EXPECT_EQ(json::parse(start_failure_value(std::get<ServerStartFailure>(resumed)).dump()),
            json({{"reason", "unreachable"}, {"message", "the Brevora server could not be reached"}}));
  calls->script(DesktopCallFailure{Kind::denied, ""});
  resumed = resume_server_for_profile(launch(), *state, state->next_generation(), "work");
  EXPECT_TRUE(start_failure_value(std::get<ServerStartFailure>(resumed)).is_string());

  resumed = resume_server_for_profile(launch(), *state, state->next_generation(), "work");
  ASSERT_TRUE(std::holds_alternative<StartedServer>(resumed));
  std::get<StartedServer>(resumed).permit.release();
}

TEST_F(SessionCommandsTest, ResumeProfilePicksTheRowAndAlwaysReleasesItsPermit) {
  write_scenario(config.path(), {{"profiles",
                                  {{{"name", "work"}, {"token_store", "session"}, {"default", true}},
                                   {{"name", "ci"}, {"token_store", "keyring"}, {"default", false}}}}});
  ProfileTool tool{*gate, &cli, [](const std::string&) {}};
  auto resume = [&](std::optional<std::string> profile) {
    auto permit = gate->begin_launch();
    return resume_profile(launch(), *state, tool, profile, std::move(std::get<LaunchPermit>(permit)),
                          state->next_generation());
  };

  auto started = resume(std::nullopt);
  ASSERT_TRUE(std::holds_alternative<StartedServer>(started)) << std::get<ServerStartFailure>(started).user_text();
  EXPECT_EQ(std::get<StartedServer>(started).session->profile(), "work");
  EXPECT_EQ(gate->running(), 1u) << "only the started server's own permit is left";
  std::get<StartedServer>(started).permit.release();

  auto other = resume(std::string("ci"));
  EXPECT_EQ(std::get<ServerStartFailure>(other).user_text(), "this profile has no sign-in to resume on this computer");
  EXPECT_EQ(events->named("session-ended").back(), json({{"profile", "ci"}, {"reason", "needs_sign_in"}}));

  auto unknown = resume(std::string("nobody"));
  EXPECT_EQ(std::get<ServerStartFailure>(unknown).user_text(), "no profile named nobody");
  auto option = resume(std::string("--help"));
  EXPECT_TRUE(std::holds_alternative<ServerStartFailure>(option));
  EXPECT_EQ(gate->running(), 0u);
}

}  // namespace
}  // namespace brevora::testing
