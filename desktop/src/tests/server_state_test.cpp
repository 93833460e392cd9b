#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "logs/files.h"
#include "tests/server_fixture.h"

namespace brevora::testing {
namespace {

class ServerStateTest : public ServerFixture {};

TEST_F(ServerStateTest, InstallsOnlyTheCurrentGenerationAndEndsTheLoser) {
  auto kept = session();
  auto early = state->next_generation();
  auto first = start(kept);
  auto late = state->next_generation();
  auto second = start(kept);
  ASSERT_TRUE(first && second);
  pid_t first_pid = first->child.child.pid;
  pid_t second_pid = second->child.child.pid;

  EXPECT_TRUE(state->install_if_current(late, std::move(second), kept));
  auto other = session("other-token");
  EXPECT_FALSE(state->install_if_current(early, std::move(first), other)) << "an older generation is refused";
  EXPECT_TRUE(eventually([&] { return process_gone(first_pid); }, 20s));
  EXPECT_EQ(other->ends.load(), 1) << "the refused server's own session is ended";
  EXPECT_EQ(kept->ends.load(), 0);
  EXPECT_FALSE(process_gone(second_pid));

  auto connection = state->connection();
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(connection.value().first, state->info()->base_url);
  EXPECT_FALSE(connection.value().second.empty());
  EXPECT_EQ(state->session(), kept);

  ::kill(second_pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !state->connection(); }));
  EXPECT_EQ(state->connection().error(), "server not started");
  EXPECT_EQ(state->info(), std::nullopt);
  EXPECT_EQ(state->session(), kept) << "the exited server stays in the slot";
  auto exit = state->check_exit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->exit_code, 128u + SIGKILL);
  EXPECT_EQ(exit->generation, late);

  EXPECT_FALSE(state->stop_if_session(other));
  uint64_t raised = state->stop();
  EXPECT_EQ(raised, late + 1);
  EXPECT_EQ(state->session(), nullptr);
  EXPECT_EQ(kept->ends.load(), 1);
}

TEST_F(ServerStateTest, AClosedGateRefusesEvenTheCurrentGeneration) {
  auto kept = session();
  auto generation = state->next_generation();
  auto server = start(kept);
  ASSERT_TRUE(server);
  pid_t pid = server->child.child.pid;
  gate->close();
  EXPECT_FALSE(state->install_if_current(generation, std::move(server), kept));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }, 20s));
  EXPECT_EQ(kept->ends.load(), 1);
}

TEST_F(ServerStateTest, InstallHandsOverATokenRenewedMeanwhileAndReplacementHidesTheOldServer) {
  auto kept = session();
  auto generation = state->next_generation();
  auto server = start(kept);
  ASSERT_TRUE(server);
  kept->set_token(make_token("renewed-while-starting"));
  ASSERT_TRUE(state->install_if_current(generation, std::move(server), kept));
  ASSERT_TRUE(eventually([&] { return read_records(config.path(), "token").size() == 2; }));
  EXPECT_EQ(json::parse(read_records(config.path(), "token")[1]["line"].get<std::string>())["access_token"],
            "renewed-while-starting");

  EXPECT_EQ(state->begin_replacement(session("stranger")), std::nullopt);
  auto replacing = state->begin_replacement(kept);
  ASSERT_TRUE(replacing);
  kept->set_token(make_token("not-for-the-old-one"));
  state->send_session_token(kept);
  pid_t old_pid = read_records(config.path(), "serve").at(0)["pid"].get<pid_t>();
  ASSERT_GT(old_pid, 1);
  ::kill(old_pid, SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_gone(old_pid); }, 20s)) << "the old server has ended";
  EXPECT_EQ(state->check_exit(), std::nullopt) << "the server being replaced is not reported";
  EXPECT_EQ(read_records(config.path(), "token").size(), 2u) << "nothing is written to it";
  EXPECT_TRUE(state->take_if_generation(*replacing));
  EXPECT_FALSE(state->take_if_generation(*replacing - 1));
}

TEST_F(ServerStateTest, FollowsAnnouncedLogPaths) {
  fs::path current = state->server_log_path();
  std::string with_backslashes = current.string();
  std::replace(with_backslashes.begin(), with_backslashes.end(), '/', '\\');
  state->follow_log_path(with_backslashes);
  state->follow_log_path(std::nullopt);
  EXPECT_EQ(state->server_log_path(), current);
  EXPECT_FALSE(fs::exists(config.path() / "logs" / "app.log")) << "no line for an equal path";

  fs::path elsewhere = config.path() / "elsewhere" / "server.log";
  state->follow_log_path(elsewhere.string());
  EXPECT_EQ(state->server_log_path(), elsewhere);
  EXPECT_EQ(state->log_directory(), elsewhere.parent_path());
  EXPECT_NE(read_file(config.path() / "elsewhere" / "app.log")
                .find("] the local server logs to " + elsewhere.string() + " rather than " + current.string() +
                      "; following it\n"),
            std::string::npos);
}

TEST_F(ServerStateTest, TakeForUpdateStopsTheWholeTree) {
  EXPECT_TRUE(state->take_for_update()) << "an empty slot: nothing to stop";
  EXPECT_EQ(state->next_generation(), 2u) << "it still raised the generation";
  write_scenario(config.path(), {{"serve", {{"children", true}}}});
  auto kept = session();
  auto generation = state->next_generation();
  auto server = start(kept);
  ASSERT_TRUE(server);
  ASSERT_TRUE(state->install_if_current(generation, std::move(server), kept));
  ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "tree").empty(); }));
  std::vector<pid_t> pids = {read_records(config.path(), "serve")[0]["pid"].get<pid_t>()};
  auto trees = read_records(config.path(), "tree");
  for (const auto& pid : trees[0]["pids"]) pids.push_back(pid.get<pid_t>());
  Done taken = state->take_for_update();
  EXPECT_TRUE(taken) << taken.error();
  EXPECT_EQ(kept->ends.load(), 1);
  EXPECT_TRUE(eventually(
      [&] { return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return process_gone(pid); }); }, 20s));
}

}  // namespace
}  // namespace brevora::testing

namespace brevora::testing {
namespace {

TEST_F(ServerStateTest, PagesTheMergedLogOfARunningServer) {
  write_scenario(config.path(), {{"serve", {{"log_lines", {"server is up", "serving apps"}}}}});
  state->log("the shell starts");
  auto kept = session();
  auto generation = state->next_generation();
  auto server = start(kept);
  ASSERT_TRUE(server);
  ASSERT_TRUE(state->install_if_current(generation, std::move(server), kept));
  LogTail tail;
  tail_logs_once(state->server_log_path(), tail, state->logs());
  auto page = read_log_page(state->logs(), state->log_directory().string(), std::string("SERV"), std::nullopt, false,
                            std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(page["directory"], (config.path() / "logs").string());
  ASSERT_EQ(page["entries"].size(), 2u) << page.dump();
  EXPECT_EQ(page["entries"][0]["source"], "server");
  EXPECT_EQ(page["entries"][0]["message"], "server is up");
  auto all = read_log_page(state->logs(), "", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt);
  bool shell_seen = false;
  for (const auto& entry : all["entries"]) shell_seen |= entry["source"] == "shell" && entry["message"] == "the shell starts";
  EXPECT_TRUE(shell_seen) << all.dump();
}

}  // namespace
}  // namespace brevora::testing
