#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "confined_child.h"
#include "session/desktop_children.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// Every pid of the tree the fake tool recorded, its own pid first.
std::vector<pid_t> recorded_tree(const fs::path& config) {
  std::vector<pid_t> pids;
  EXPECT_TRUE(eventually([&] { return !read_records(config, "tree").empty(); }));
  for (const auto& record : read_records(config, "auth")) pids.push_back(record["pid"].get<pid_t>());
  for (const auto& record : read_records(config, "tree")) {
    for (const auto& pid : record["pids"]) pids.push_back(pid.get<pid_t>());
  }
  return pids;
}

bool all_gone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (!process_gone(pid)) return false;
  }
  return true;
}

platform::Command hanging_tree_command(const fs::path& config) {
  write_scenario(config, {{"auth", {{"desktop-token", {{"children", true}, {"hang", true}}}}}});
  platform::Command command;
  command.program = FAKE_BREVORA_TOOL;
  command.args = {"auth", "desktop-token", "--profile", "p"};
  command.env_set = {{"BREVORA_CONFIG_DIR", config.string()}};
  command.stdin_mode = platform::Stdio::null;
  command.stdout_mode = platform::Stdio::piped;
  command.stderr_mode = platform::Stdio::piped;
  return command;
}

// Children of this test process, across its threads.
size_t own_children() {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* task = tasks ? ::readdir(tasks) : nullptr) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (children >> pid) ++count;
  }
  if (tasks) ::closedir(tasks);
  return count;
}

TEST(ConfinedChild, StopEndsTheWholeTreeDaemonIncluded) {
  TempDir config;
  auto child = spawn_confined(hanging_tree_command(config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(child) << child.error();
  auto pids = recorded_tree(config.path());
  ASSERT_EQ(pids.size(), 4u) << "tool, child, grandchild and daemon";
  auto members = job_member_pids(*child.value().job->job);
  ASSERT_TRUE(members);
  for (pid_t pid : pids) {
    EXPECT_NE(std::find(members.value().begin(), members.value().end(), pid), members.value().end())
        << pid << " is not listed in the job";
  }

  Done stopped = child.value().stop();
  EXPECT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(child.value().reaped);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 10s));
  EXPECT_TRUE(child.value().stop()) << "a second stop finds nothing to do";
}

class OwnerKilled : public ::testing::TestWithParam<const char*> {};

// The holder finds its children through /proc/thread-self/children, or by walking /proc.
INSTANTIATE_TEST_SUITE_P(ChildListing, OwnerKilled, ::testing::Values("children-file", "scan"));

TEST_P(OwnerKilled, SigkillOfTheJobOwnerEndsTheTree) {
  TempDir config;
  hanging_tree_command(config.path());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t owner = ::fork();
  if (owner == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execl(CONFINED_OWNER, CONFINED_OWNER, FAKE_BREVORA_TOOL, config.path().c_str(), GetParam(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char said[16] = {};
  ASSERT_GT(::read(pipe_fds[0], said, sizeof said - 1), 0);
  ::close(pipe_fds[0]);
  ASSERT_STREQ(said, "ready\n");
  auto pids = recorded_tree(config.path());
  ASSERT_EQ(pids.size(), 4u);
  ASSERT_FALSE(all_gone(pids));

  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 20s));
  // About a second on a quiet machine; the limit above leaves room for a loaded one.
  auto took = std::chrono::steady_clock::now() - killed_at;
  EXPECT_LT(took, 20s);
}

TEST(ConfinedChild, MissingProgramGivesTheStartFailureAndLeavesNoProcess) {
  platform::Command command;
  command.program = "/nonexistent/brevora";
  auto child = spawn_confined(command, "brevora app serve");
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(),
            "could not start /nonexistent/brevora (brevora app serve): No such file or directory (os error 2)");
  EXPECT_TRUE(eventually([] { return own_children() == 0; }, 10s));
}

TEST(ConfinedChild, RecordsTheExitCodeAndADeathBySignal) {
  TempDir config;
  write_scenario(config.path(), {{"auth", {{"desktop-token", {{"exit", 7}}}}}});
  platform::Command command;
  command.program = FAKE_BREVORA_TOOL;
  command.args = {"auth", "desktop-token"};
  command.env_set = {{"BREVORA_CONFIG_DIR", config.path().string()}};
  command.stdout_mode = platform::Stdio::null;
  auto child = spawn_confined(command, "brevora auth desktop-token");
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child.value().wait_until(30s), std::optional<uint32_t>(7));
  EXPECT_EQ(child.value().wait_until(0ms), std::optional<uint32_t>(7)) << "the recorded code, without waiting";

  auto hanging = spawn_confined(hanging_tree_command(config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(hanging) << hanging.error();
  EXPECT_EQ(hanging.value().wait_until(0ms), std::nullopt);
  ::kill(hanging.value().child.pid, SIGKILL);
  EXPECT_EQ(hanging.value().wait_until(30s), std::optional<uint32_t>(128 + SIGKILL));
}

TEST(ConfinedChild, KillEndsTheChildWithoutRecordingACode) {
  TempDir config;
  auto child = spawn_confined(hanging_tree_command(config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(child) << child.error();
  auto pids = recorded_tree(config.path());
  EXPECT_TRUE(child.value().kill());
  EXPECT_TRUE(child.value().reaped);
  EXPECT_EQ(child.value().wait_until(0ms), std::nullopt);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 10s));
}

TEST(DesktopChildren, StopAllEndsRegisteredCallsAndForgetsDroppedOnes) {
  TempDir config;
  DesktopChildren children;
  auto dropped = std::make_shared<GuardedChild>();
  children.register_child(dropped, 0ms);
  dropped.reset();
  auto running = std::make_shared<GuardedChild>();
  auto spawned = spawn_confined(hanging_tree_command(config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(spawned) << spawned.error();
  running->child = spawned.take();
  children.register_child(running, 0ms);
  EXPECT_EQ(children.size(), 1u) << "registering again prunes the dropped child";
  auto pids = recorded_tree(config.path());

  children.stop_all();
  EXPECT_TRUE(running->child.reaped);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 10s));
}

TEST(DesktopChildren, GraceLetsACallEndByItself) {
  TempDir config;
  write_scenario(config.path(), {{"auth", {{"desktop-token", {{"delay_ms", 300}, {"exit", 0}}}}}});
  platform::Command command;
  command.program = FAKE_BREVORA_TOOL;
  command.args = {"auth", "desktop-token"};
  command.env_set = {{"BREVORA_CONFIG_DIR", config.path().string()}};
  command.stdout_mode = platform::Stdio::null;
  auto guarded = std::make_shared<GuardedChild>();
  auto spawned = spawn_confined(command, "brevora auth desktop-token");
  ASSERT_TRUE(spawned) << spawned.error();
  guarded->child = spawned.take();
  DesktopChildren children;
  children.register_child(guarded, 60s);
  children.stop_all();
  EXPECT_EQ(guarded->child.exit_code, std::optional<uint32_t>(0)) << "it ended by itself within its grace";
}

}  // namespace
}  // namespace brevora::testing
