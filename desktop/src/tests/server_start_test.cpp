#include <gtest/gtest.h>

#include "tests/launch_fixture.h"

namespace brevora::testing {
namespace {

using Kind = DesktopCallFailure::Kind;

class ServerStartTest : public LaunchFixture {};

TEST_F(ServerStartTest, StartsWithTheOpenedTokenAndKeepsThePermit) {
  auto started = start_server_for_profile(launch(), "work", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<StartedServer>(started)) << std::get<SessionOpenFailure>(started).user_text();
  auto& server = std::get<StartedServer>(started);
  EXPECT_EQ(gate->running(), 1u) << "the permit stays held until the server is installed or discarded";
  EXPECT_EQ(server.session->profile(), "work");
  EXPECT_FALSE(calls->browser);
  EXPECT_EQ(tokens_sent(), std::vector<std::string>{"token-1"});
  EXPECT_TRUE(state->install_if_current(state->next_generation(), std::move(server.server), server.session));
  server.permit.release();
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(ServerStartTest, FailuresPassUpAndReleaseThePermit) {
  calls->script(DesktopCallFailure{Kind::not_signed_in, ""});
  auto refused = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_TRUE(std::get<SessionOpenFailure>(refused).needs_sign_in()) << "an earlier sign-in that is gone asks for a new one";

  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  auto unreachable = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<DesktopCallFailure>(std::get<SessionOpenFailure>(unreachable).value).kind, Kind::unreachable);

  gate->close();
  auto closed = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<DesktopCallFailure>(std::get<SessionOpenFailure>(closed).value).kind, Kind::gate_closed);
  gate->reopen();

  write_scenario(config.path(), {{"serve", {{"stderr_before", {"Error: no such profile"}}, {"exit_before_handshake", 1}}}});
  auto failed = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<SessionOpenFailure>(failed).user_text(),
            "the local server exited before announcing a port (exit code: 1): no such profile");
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(ServerStartTest, ASignInCancelledMeanwhileEndsItsServer) {
  auto signed_in = sign_in_and_start(launch(), "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<StartedServer>(signed_in));
  EXPECT_TRUE(calls->browser);
  ASSERT_EQ(events->named("sign-in-code").size(), 1u);
  EXPECT_EQ(events->named("sign-in-code")[0]["user_code"], "CODE");
  EXPECT_FALSE(sign_ins->is_waiting()) << "the finished sign-in is forgotten";
  std::get<StartedServer>(signed_in).permit.release();

  calls->cancel_during_sign_in = true;
  auto cancelled = sign_in_and_start(launch(), "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<SessionOpenFailure>(cancelled));
  EXPECT_EQ(std::get<SessionOpenFailure>(cancelled).user_text(), "the sign-in was cancelled");
  EXPECT_EQ(gate->running(), 0u);
  EXPECT_EQ(state->session(), nullptr) << "no server is left for a cancelled sign-in";
  pid_t second = read_records(config.path(), "serve").at(1)["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return process_gone(second); }, 20s));
}

TEST_F(ServerStartTest, TheKeptSessionFeedsItsServerAndStopsItWhenTheSignInIsGone) {
  auto server = start_and_install();
  ASSERT_TRUE(server);
  server->session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return tokens_sent().size() == 2; }));
  EXPECT_EQ(tokens_sent().back(), "token-2") << "a renewed token reaches the running server";

  calls->script(DesktopCallFailure{Kind::ended, ""});
  server->session->ask_renewal();
  ASSERT_TRUE(events->wait_for("session-ended", 1));
  EXPECT_EQ(events->named("session-ended")[0], json({{"profile", "work"}, {"reason", "ended_by_server"}}));
  EXPECT_EQ(state->session(), nullptr);
}

TEST_F(ServerStartTest, ASessionEndingAfterTheWindowMovedOnLeavesTheNewServer) {
  auto earlier = start_server_for_profile(launch(), "work", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<StartedServer>(earlier));
  auto& left_behind = std::get<StartedServer>(earlier);
  left_behind.permit.release();  // never installed: a newer start came first
  auto current = start_and_install();
  ASSERT_TRUE(current);

  calls->script(DesktopCallFailure{Kind::not_saved, ""});
  left_behind.session->ask_renewal();
  auto kept = std::dynamic_pointer_cast<KeptBrowserSession>(left_behind.session);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(eventually([&] { return !kept->kept(); }));
  // The end notice runs under the session's call lock: once a later call got through, it is over.
  EXPECT_FALSE(std::holds_alternative<std::optional<uint32_t>>(kept->switch_role(4)));
  EXPECT_EQ(state->session(), current->session);
  EXPECT_TRUE(events->named("session-ended").empty());
}

}  // namespace
}  // namespace brevora::testing
