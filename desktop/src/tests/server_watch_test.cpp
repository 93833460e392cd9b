#include <gtest/gtest.h>

#include <thread>

#include "server_watch.h"
#include "tests/server_fixture.h"

namespace brevora::testing {
namespace {

// A check run beside the test, joined however the test ends: a failed assertion returns early.
class BackgroundCheck {
 public:
  explicit BackgroundCheck(LocalServerWatch& watch) : thread_([&watch] { watch.check(); }) {}
  ~BackgroundCheck() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

class ServerWatchTest : public ServerFixture {
 protected:
  std::shared_ptr<FakeSession> install_first(const json& serve_plan) {
    write_scenario(config.path(), {{"serve", serve_plan}});
    auto kept = session();
    auto generation = state->next_generation();
    auto server = start(kept);
    EXPECT_TRUE(server && state->install_if_current(generation, std::move(server), kept));
    return kept;
  }
  // Waits for the installed server to exit, so that the next check sees it, whatever the load.
  void await_exit() { ASSERT_TRUE(eventually([&] { return state->check_exit().has_value(); }, 60s)); }

  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

TEST_F(ServerWatchTest, ThreeRestartsThenGivesUp) {
  auto kept = install_first({{"crash_after_ms", 100}, {"crash_code", 3}});
  LocalServerWatch watch(state, events, options);
  for (unsigned attempt = 1; attempt <= 3; ++attempt) {
    await_exit();
    watch.check();
    EXPECT_EQ(watch.failures(), attempt);
    ASSERT_EQ(events->named("sidecar-restarted").size(), attempt);
    EXPECT_TRUE(logged("restarted the local server on port " +
                       std::to_string(events->named("sidecar-restarted").back()["port"].get<int>()) + " (attempt " +
                       std::to_string(attempt) + ")"));
  }
  await_exit();
  watch.check();
  EXPECT_EQ(events->named("sidecar-exited").size(), 4u);
  EXPECT_EQ(events->named("sidecar-exited")[0], "exit code: 3");
  ASSERT_EQ(events->named("sidecar-failed").size(), 1u);
  EXPECT_EQ(events->named("sidecar-failed")[0], "the local server keeps stopping");
  EXPECT_TRUE(logged("not restarting it again: it has failed too many times in a row"));
  EXPECT_TRUE(logged("the local server exited unexpectedly (exit code: 3)"));
  EXPECT_EQ(state->session(), nullptr) << "the slot is emptied";
  EXPECT_EQ(watch.failures(), 0u);
  EXPECT_EQ(kept->ends.load(), 1);
  EXPECT_EQ(read_records(config.path(), "serve").size(), 4u);
}

TEST_F(ServerWatchTest, ThirtyHealthyChecksClearTheCount) {
  install_first(json::array({{{"crash_after_ms", 100}}, json::object()}));
  WatchTimings timings;
  LocalServerWatch watch(state, events, options, timings);
  await_exit();
  watch.check();
  ASSERT_EQ(watch.failures(), 1u);
  for (int i = 0; i < 29; ++i) watch.check();
  EXPECT_EQ(watch.failures(), 1u);
  watch.check();
  EXPECT_EQ(watch.failures(), 0u) << "the 30th healthy check clears it";
}

TEST_F(ServerWatchTest, ARestartFinishingAfterAStopIsDiscarded) {
  install_first(json::array({{{"crash_after_ms", 100}}, {{"handshake_delay_ms", 1500}}}));
  LocalServerWatch watch(state, events, options);
  await_exit();
  BackgroundCheck restart(watch);
  ASSERT_TRUE(eventually([&] { return read_records(config.path(), "serve").size() == 2; }, 60s));
  state->stop();
  restart.join();
  EXPECT_TRUE(logged("discarded a restart: the user had moved past it, or an update is installing"));
  EXPECT_TRUE(events->named("sidecar-restarted").empty());
  EXPECT_EQ(state->session(), nullptr);
  pid_t restarted = read_records(config.path(), "serve")[1]["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return process_gone(restarted); }, 20s));
}

TEST_F(ServerWatchTest, AClosedGateBlocksTheRestartAndDrainsTheOneUnderWay) {
  install_first(json::array({{{"crash_after_ms", 100}}, {{"handshake_delay_ms", 1500}, {"crash_after_ms", 100}}}));
  LocalServerWatch watch(state, events, options);
  await_exit();
  BackgroundCheck restart(watch);
  ASSERT_TRUE(eventually([&] { return read_records(config.path(), "serve").size() == 2; }, 60s));
  gate->close();
  EXPECT_TRUE(gate->wait_for_launches(120s)) << "the restart's permit ends";
  restart.join();
  EXPECT_TRUE(logged("discarded a restart: the user had moved past it, or an update is installing"));
  EXPECT_NE(state->session(), nullptr) << "the dead server stays in the slot while the gate is closed";

  watch.check();
  EXPECT_TRUE(logged("not restarting the local server: Brevora is installing an update"));
  EXPECT_EQ(watch.failures(), 1u) << "a refused launch counts no attempt";
  EXPECT_EQ(events->named("sidecar-exited").size(), 2u) << "each check reports the exit again";
  EXPECT_EQ(read_records(config.path(), "serve").size(), 2u);
}

TEST_F(ServerWatchTest, ARenewalFailureGivesUp) {
  auto kept = install_first({{"crash_after_ms", 100}});
  kept->renewal_failure = "the session ended";
  LocalServerWatch watch(state, events, options);
  await_exit();
  watch.check();
  ASSERT_EQ(events->named("sidecar-failed").size(), 1u);
  EXPECT_EQ(events->named("sidecar-failed")[0], "the session ended");
  EXPECT_TRUE(logged("not restarting the local server: the session ended"));
  EXPECT_EQ(state->session(), nullptr);
}

class RoleReplacementTest : public ServerWatchTest {
 protected:
  ServerLaunch launch() {
    ServerLaunch result;
    result.role_follow_wait = 60s;
    result.events.sink = events;
    result.gate = gate;
    result.log = [state = state](const std::string& line) { state->log(line); };
    result.state = state;
    result.server_options = options;
    return result;
  }
};

TEST_F(RoleReplacementTest, AServerThatFollowsKeepsRunning) {
  auto kept = install_first({{"follow_roles", true}});
  Handshake running = *state->info();
  auto failure = switch_role_and_replace(launch(), kept, 42);
  EXPECT_FALSE(failure);
  ASSERT_EQ(events->named("role-changed").size(), 1u);
  json changed = events->named("role-changed")[0];
  EXPECT_EQ(changed["handshake"]["port"], running.port);
  EXPECT_EQ(changed["role_id"], 42);
  EXPECT_EQ(changed["started_in_this_window"], true);
  EXPECT_TRUE(logged("the session moved into role 42 from this window"));
  EXPECT_NE(shell_log().find("] the switch into role 42 took "), std::string::npos);
  EXPECT_EQ(read_records(config.path(), "serve").size(), 1u) << "no new server";
}

TEST_F(RoleReplacementTest, AServerThatDoesNotFollowIsReplaced) {
  auto kept = install_first(json::object());
  Handshake running = *state->info();
  ServerLaunch quick = launch();
  quick.role_follow_wait = 300ms;
  replace_server_for_role(quick, kept, 7, false);
  EXPECT_TRUE(logged("the local server did not follow role 7, so it is replaced: it said nothing within 0 s"));
  EXPECT_TRUE(logged("the session moved into role 7 from outside this window"));
  ASSERT_EQ(events->named("role-changed").size(), 1u);
  EXPECT_NE(events->named("role-changed")[0]["handshake"]["port"], running.port);
  EXPECT_EQ(events->named("role-changed")[0]["started_in_this_window"], false);
  EXPECT_EQ(state->info()->port, events->named("role-changed")[0]["handshake"]["port"].get<uint16_t>());
  EXPECT_EQ(kept->ends.load(), 0) << "the same session goes on";
}

TEST_F(RoleReplacementTest, ARefusedSwitchChangesNothing) {
  auto kept = install_first(json::object());
  kept->switch_failure = DesktopCallFailure{DesktopCallFailure::Kind::role_not_held, ""};
  auto failure = switch_role_and_replace(launch(), kept, 9);
  ASSERT_TRUE(failure);
  EXPECT_NE(shell_log().find(" ms: you do not hold that role any more\n"), std::string::npos);
  EXPECT_TRUE(events->all().empty());
}

}  // namespace
}  // namespace brevora::testing
