/*
 * Runs real process trees under spawn_confined and checks that stopping, killing the holder or
 * killing the owner ends them, and that processes outside the job are left alone. A test writes a
 * scenario for the fake tool, starts it, waits for the pids the tree records, then ends something
 * and polls until those pids are gone. The later tests cover DesktopChildren, which stops
 * registered children by their grace periods. Waiting for the records before any kill is
 * essential, since otherwise a tree could be ended before it is complete.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <thread>
#include <atomic>

#include "confined_child.h"
#include "session/desktop_children.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// Every pid of the tree the fake tool recorded, its own pid first.
std::vector<pid_t> recorded_tree(const fs::path& config) {
  // The tool's own pid comes from its auth record and the others from the tree record. Waiting for
  // the tree record first lets both be read in one go.
  std::vector<pid_t> pids;
  EXPECT_TRUE(eventually([&] { return !read_records(config, "tree").empty(); }));
  for (const auto& record : read_records(config, "auth")) pids.push_back(record["pid"].get<pid_t>());
  for (const auto& record : read_records(config, "tree")) {
    for (const auto& pid : record["pids"]) pids.push_back(pid.get<pid_t>());
  }
  return pids;
}

// True for an empty list too, so a check on the number of pids beforehand is what gives the result
// meaning.
bool all_gone(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (!process_gone(pid)) return false;
  }
  return true;
}

// Writes the scenario as well as returning the command. The tool starts its children and then
// hangs, so the tree stays until something ends it.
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
  // Linux lists children under the thread that created them, so the files of all threads have to
  // be added up.
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  // If the directory cannot be opened, the loop ends at once and the count is 0.
  while (dirent* task = tasks ? ::readdir(tasks) : nullptr) {
    if (task->d_name[0] == '.') continue;
    // A thread may exit after it was listed. Its file then fails to open, the first read fails and
    // it adds nothing.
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
  // A smaller count would let the checks below pass without covering the daemon, the member most
  // likely to get away.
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

bool listed(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Arguments in /proc are separated by NUL bytes; with spaces instead, the whole command line can
// be searched and printed as one text.
std::string command_line_of(pid_t pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Killing the holder alone, as a user's kill command might, must not set the job's tree free.
TEST(ConfinedChild, AHolderKilledFromOutsideTakesItsWholeTreeWithIt) {
  TempDir config;
  auto child = spawn_confined(hanging_tree_command(config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(child) << child.error();
  auto pids = recorded_tree(config.path());
  ASSERT_EQ(pids.size(), 4u);
  pid_t holder = child.value().child.link->holder_pid();

  // Passing c_str() cuts the command line at its first NUL, which leaves only this program's own
  // path and then its file name.
  std::string self = fs::path(read_file("/proc/self/cmdline").c_str()).filename().string();
  // With a start position of 0, rfind can match only at the beginning, so this is a starts-with
  // check.
  EXPECT_EQ(command_line_of(holder).rfind("brevora-job", 0), 0u) << command_line_of(holder);
  EXPECT_EQ(command_line_of(holder).find(self), std::string::npos) << "a search by this program's name finds holders";

  ::kill(holder, SIGKILL);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 20s)) << "the program ends what the holder left behind";
  // A death by signal is recorded as 128 plus the signal number, so SIGKILL gives 128 + 9 = 137.
  EXPECT_EQ(child.value().wait_until(30s), std::optional<uint32_t>(128 + SIGKILL));
  auto members = job_member_pids(*child.value().job->job);
  ASSERT_TRUE(members) << members.error();
  // Listing the members must still succeed once the holder is dead, and give an empty list rather
  // than an error.
  EXPECT_TRUE(members.value().empty());
  Done stopped = child.value().stop();
  EXPECT_TRUE(stopped) << stopped.error();
}

// Reads a pid a script wrote to a file, once it is there.
pid_t pid_written_to(const fs::path& file) {
  pid_t pid = 0;
  // The file can exist before echo has written to it. Reading a number then fails and the wait
  // goes on.
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid);
  }));
  return pid;
}

// A member of the tool's tree that clears its environment and leaves the job's session survives a
// kill of its holder unless this program, as the subreaper the holder's children come to, ends it.
// The same member whose parent ended earlier cannot be told from a process the program never
// confined: it is left alone and the stop says so. A browser-like process the program started
// itself, outside any job, is never touched.
TEST(ConfinedChild, AKilledHoldersOrphansAreEndedAndOnlyThey) {
  struct Case {
    const char* name;
    const char* escape;  // shell text that starts the escaping process and writes its pid to $1
    // Stands for two expectations at once: the escaped process is gone, and stop reports success.
    bool ended;
  };
  // In the first case the shell turns into the tool by exec, so the tool remains the parent of the
  // sleep. In the second the parentheses add a subshell that exits after writing the pid, so that
  // sleep has lost its parent before the holder is killed.
  const Case cases[] = {
      {"beneath the tool", "setsid env -i sleep 1234 & echo $! > \"$1\"", true},
      {"its parent gone", "(setsid env -i sleep 1235 & echo $! > \"$1\")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir config;
    write_scenario(config.path(), {{"auth", {{"desktop-token", {{"hang", true}}}}}});
    fs::path wrapper = config.path() / "brevora-wrapper";
    fs::path escapee = config.path() / "escapee";
    // The set command puts the file's path into $1, where the escape text writes the pid. The exec
    // keeps the shell's process, so the tool runs under the pid the wrapper was started with.
    write_file(wrapper, std::string("#!/bin/sh\nset -- \"") + escapee.string() + "\"\n" + c.escape +
                            "\nexec " + FAKE_BREVORA_TOOL + " auth desktop-token --profile p\n");
    // The wrapper is started directly as a program and therefore needs its execute permission.
    fs::permissions(wrapper, fs::perms::owner_all);
    platform::Command command;
    command.program = wrapper.string();
    command.env_set = {{"BREVORA_CONFIG_DIR", config.path().string()}};
    command.stdin_mode = platform::Stdio::null;
    command.stdout_mode = platform::Stdio::null;
    command.stderr_mode = platform::Stdio::null;

    auto child = spawn_confined(command, "brevora auth desktop-token");
    ASSERT_TRUE(child) << child.error();
    pid_t escaped = pid_written_to(escapee);

    // The browser: started by this program (a subreaper once it confines a child) outside any job, leaving a process behind.
    fs::path browser_file = config.path() / "browser";
    // The shell exits once its sleep is in the background, so waiting for it returns soon and
    // leaves the sleep an orphan. With sh -c, the argument after the script arrives as $0, here
    // the file for the pid.
    pid_t opener = ::fork();
    if (opener == 0) {
      ::execl("/bin/sh", "sh", "-c", "sleep 1236 & echo $! > \"$0\"", browser_file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::waitpid(opener, nullptr, 0);
    pid_t browser = pid_written_to(browser_file);

    // The escaped pid is written before the exec, so it does not show that the tool is running;
    // the auth record does.
    ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "auth").empty(); }));
    ::kill(child.value().child.link->holder_pid(), SIGKILL);

    EXPECT_EQ(child.value().wait_until(30s), std::optional<uint32_t>(128 + SIGKILL));
    Done stopped = child.value().stop();
    EXPECT_TRUE(process_gone(child.value().child.pid)) << "the tool itself";
    EXPECT_EQ(process_gone(escaped), c.ended);
    EXPECT_EQ(static_cast<bool>(stopped), c.ended) << (stopped ? "" : stopped.error());
    // A process left alone must be named by its pid in the error. The test then ends it itself, or
    // the wait for zero children below would fail.
    if (!c.ended) {
      EXPECT_NE(stopped.error().find(std::to_string(escaped)), std::string::npos) << stopped.error();
      ::kill(escaped, SIGKILL);
    }
    EXPECT_FALSE(process_gone(browser)) << "a process this program did not confine was ended";
    ::kill(browser, SIGKILL);
    ::waitpid(browser, nullptr, 0);
    // Everything that came to this program from the job has been reaped, the holder with its job.
    { ConfinedChild done = child.take(); }
    // A dead child stays in its parent's list until it is reaped, so zero means that no zombie is
    // left either.
    EXPECT_TRUE(eventually([&] { return own_children() == 0; }, 10s));
  }
}

// The check against a pid reused between listing and ending: only this very job's processes are
// held by it, before and after its holder is gone.
TEST(ConfinedChild, AJobHoldsOnlyItsOwnMembers) {
  // Two jobs run the same kind of tree under the same owner, so the command line cannot tell their
  // members apart.
  TempDir first_config, second_config;
  auto first = spawn_confined(hanging_tree_command(first_config.path()), "brevora auth desktop-token");
  auto second = spawn_confined(hanging_tree_command(second_config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  auto first_pids = recorded_tree(first_config.path());
  auto second_pids = recorded_tree(second_config.path());
  ASSERT_EQ(first_pids.size(), 4u);
  ASSERT_EQ(second_pids.size(), 4u);
  auto& job = *first.value().job->job;
  // The order matters: the first pass asks while the holder lives, and the second kills it and
  // asks the same questions again.
  for (bool holder_alive : {true, false}) {
    if (!holder_alive) {
      ::kill(job.holder_pid(), SIGKILL);
      ASSERT_TRUE(eventually([&] { return !job.holder_alive(); }));
    }
    for (pid_t pid : second_pids) EXPECT_FALSE(job.holds(pid)) << pid << " belongs to another job";
    EXPECT_FALSE(job.holds(::getpid()));
    EXPECT_FALSE(job.holds(job.holder_pid())) << "the holder is not a member";
  }
  EXPECT_TRUE(eventually([&] { return all_gone(first_pids); }, 20s));
  // Ending what the first holder left behind must not reach the second tree, whose processes come
  // from the same program.
  for (pid_t pid : second_pids) EXPECT_FALSE(process_gone(pid)) << "another job's member was ended";
  EXPECT_TRUE(second.value().stop());
}

class OwnerKilled : public ::testing::TestWithParam<const char*> {};

// The holder finds its children through /proc/thread-self/children, or by walking /proc.
INSTANTIATE_TEST_SUITE_P(ChildListing, OwnerKilled, ::testing::Values("children-file", "scan"));

// The owner has to die by SIGKILL, so a separate program owns the job and this test stays alive to
// watch. The parameter is passed to it as the last argument.
TEST_P(OwnerKilled, SigkillOfTheJobOwnerEndsTheTree) {
  TempDir config;
  // Called only for the scenario it writes; the owner program is given the tool and the directory
  // as arguments.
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
  // The array starts as zeros and the read leaves its last byte alone, so the text is always
  // terminated.
  char said[16] = {};
  // Blocks until the owner speaks. This process has closed its own write end, so an owner that
  // dies early gives end of file, and the check fails instead of hanging.
  ASSERT_GT(::read(pipe_fds[0], said, sizeof said - 1), 0);
  ::close(pipe_fds[0]);
  ASSERT_STREQ(said, "ready\n");
  auto pids = recorded_tree(config.path());
  ASSERT_EQ(pids.size(), 4u);
  // Shows the tree was still running before the kill, so that its end can be put down to the
  // owner's death.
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
  // The holder has to go too: a failed start returns no ConfinedChild that could stop it later.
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
  // A zero wait only polls, and nullopt here means that the child is still running.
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
  // After kill the child is reaped but has no code, so nullopt does not by itself mean that a
  // child still runs.
  EXPECT_EQ(child.value().wait_until(0ms), std::nullopt);
  EXPECT_TRUE(eventually([&] { return all_gone(pids); }, 10s));
}

TEST(DesktopChildren, StopAllEndsRegisteredCallsAndForgetsDroppedOnes) {
  TempDir config;
  DesktopChildren children;
  auto dropped = std::make_shared<GuardedChild>();
  children.register_child(dropped, 0ms);
  // Registering does not keep a child alive. After this reset the next registration removes the
  // entry, so the size is 1 and not 2.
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

// Children are stopped shortest grace first, each by its own deadline from one common start: a call
// without grace registered after one with a grace is stopped at once, not after the other's grace.
TEST(DesktopChildren, StopsShortestGraceFirstOnOneClock) {
  TempDir patient_config, hanging_config;
  auto patient = std::make_shared<GuardedChild>();
  auto hanging = std::make_shared<GuardedChild>();
  auto started_patient = spawn_confined(hanging_tree_command(patient_config.path()), "brevora auth desktop-token");
  auto started_hanging = spawn_confined(hanging_tree_command(hanging_config.path()), "brevora auth desktop-token");
  ASSERT_TRUE(started_patient) << started_patient.error();
  ASSERT_TRUE(started_hanging) << started_hanging.error();
  patient->child = started_patient.take();
  hanging->child = started_hanging.take();
  auto patient_pids = recorded_tree(patient_config.path());
  auto hanging_pids = recorded_tree(hanging_config.path());
  // A pidfd keeps referring to this one process even if its number is reused, so the watcher
  // cannot mistake another process for it.
  platform::UniqueFd patient_pidfd = platform::open_pidfd(patient->child.child.pid);
  ASSERT_TRUE(patient_pidfd.valid());

  DesktopChildren children;
  // The longer grace is registered first on purpose: stopping in order of registration would make
  // the other call wait 1500 ms.
  children.register_child(patient, 1500ms);
  children.register_child(hanging, 0ms);
  std::atomic<bool> patient_ended_first{false};
  std::thread watcher([&] {
    // Each round waits up to 5 ms for the patient tool to end. If that happens while the hanging
    // tree still has a process, the order was wrong.
    while (!all_gone(hanging_pids)) {
      if (platform::wait_pidfd(patient_pidfd.get(), 5)) {
        patient_ended_first = true;
        return;
      }
    }
  });
  const auto started = std::chrono::steady_clock::now();
  children.stop_all();
  watcher.join();
  EXPECT_FALSE(patient_ended_first.load()) << "the call without grace waited for the other's grace";
  // The patient tool hangs and cannot end by itself, so stop_all has to use up its whole grace.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "the call with grace had its time";
  EXPECT_TRUE(all_gone(patient_pids));
  EXPECT_TRUE(all_gone(hanging_pids));
}

TEST(DesktopChildren, GraceLetsACallEndByItself) {
  TempDir config;
  // The tool ends after 300 ms, far inside the 60 s grace. A forced end would not leave the exit
  // code 0 expected below.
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
