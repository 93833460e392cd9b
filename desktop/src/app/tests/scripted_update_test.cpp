// The self-update as start-up wires it: only a stamped installed tree checks (at once, then every
// period), and a scripted update from a loopback feed installs a newer build into a test install
// tree made by `cmake --install` and restarts into it.
#include <gtest/gtest.h>

#include <cstdlib>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/update_wiring.h"
#include "bundled.h"
#include "server_state.h"
#include "session/session_layer.h"
#include "shell/recording_shell.h"
#include "tests/test_support.h"
#include "updates/app_updates.h"
#include "updates/tests/loopback_feed.h"
#include "updates/tests/update_keys.h"

namespace brevora {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::read_file;
using testing::write_file;
using testing::TempDir;

// A shell with the states the wiring needs, as start-up registers them before it.
struct Program {
  explicit Program(const fs::path& logs) {
    shell.states().manage(gate);
    state = std::make_shared<ServerState>(gate, logs / "server.log");
    shell.states().manage(state);
    shell.states().manage(std::make_shared<SignInInFlight>());
  }
  std::vector<json> update_states() const {
    std::vector<json> out;
    for (const auto& e : shell.emitted()) {
      if (e.event == "update-state") out.push_back(json::parse(e.payload.dump()));
    }
    return out;
  }
  shell::RecordingShell shell;
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  std::shared_ptr<ServerState> state;
};

UpdateWiringInputs wiring(const std::optional<fs::path>& executable, const fs::path& temporary) {
  UpdateWiringInputs inputs;
  inputs.executable = executable;
  inputs.temporary = temporary;
  inputs.version = "0.7.1";
  inputs.updater.endpoints = {"https://127.0.0.1:9/desktop/latest/update.json"};
  return inputs;
}

TEST(UpdateWiring, OnlyAStampedInstalledTreeTurnsUpdatesOn) {
  TempDir dir;
  const fs::path tree = dir.path() / "opt" / "brevora-desktop";
  write_file(tree / "bin" / "brevora_desktop", "program");
  const fs::path msi_tree = dir.path() / "opt" / "msi";
  write_file(msi_tree / "bin" / "brevora_desktop", "program");
  write_file(msi_tree / "bin" / "bundle-kind", "msi\n");
  const fs::path shared = dir.path() / "shared";
  write_file(shared / "bin" / "brevora_desktop", "program");
  write_file(shared / "bin" / "bundle-kind", "installed-tree\n");
  write_file(shared / "lib" / "other.so", "x");
  // The dialog only says updates are off; the app log says why.
  const std::string no_stamp = "the program does not run from an installed tree (no bin/bundle-kind saying installed-tree beside ";
  struct Case {
    std::string what;
    std::optional<fs::path> executable;
    std::string why;
  } off[] = {
      {"no executable found", std::nullopt, "the running program could not be found"},
      {"a build folder", tree / "bin" / "brevora_desktop", no_stamp + (tree / "bin" / "brevora_desktop").string() + ")"},
      {"another bundle kind", msi_tree / "bin" / "brevora_desktop",
       no_stamp + (msi_tree / "bin" / "brevora_desktop").string() + ")"},
      {"a tree that holds other files", shared / "bin" / "brevora_desktop",
       "the installed tree " + shared.string() + " holds other files (lib)"},
  };
  for (const auto& c : off) {
    SCOPED_TRACE(c.what);
    Program program(dir.path() / ("logs-" + c.what));
    auto inputs = wiring(c.executable, dir.path());
    inputs.endpoint = "http://feed.example/update.json";  // would fail every check at once, were there one
    auto checks = setup_updates(program.shell, inputs);
    ASSERT_TRUE(checks) << checks.error();
    auto updates = program.shell.states().get<AppUpdates>();
    ASSERT_TRUE(updates);
    EXPECT_EQ(update_state_json(updates->State()).dump(), R"({"state":"unavailable","reason":"dev_build"})");
    EXPECT_EQ(update_state_json(updates->Check()).dump(), R"({"state":"unavailable","reason":"dev_build"})");
    EXPECT_TRUE(program.update_states().empty());
    EXPECT_NE(read_file(dir.path() / ("logs-" + c.what) / "app.log").find("] updates are off: " + c.why + "\n"),
              std::string::npos)
        << read_file(dir.path() / ("logs-" + c.what) / "app.log");
  }

  // Stamped: the first check runs at once. A rejected override does not turn updates off; it
  // fails every check with its text.
  write_file(tree / "bin" / "bundle-kind", "installed-tree\n");
  Program program(dir.path() / "logs");
  auto inputs = wiring(tree / "bin" / "brevora_desktop", dir.path());
  inputs.endpoint = "http://feed.example/update.json";
  auto checks = setup_updates(program.shell, inputs);
  ASSERT_TRUE(checks) << checks.error();
  ASSERT_TRUE(eventually([&] { return program.update_states().size() == 2; }));
  EXPECT_EQ(program.update_states()[0], json({{"state", "checking"}}));
  EXPECT_EQ(program.update_states()[1],
            json({{"state", "failed"},
                  {"version", nullptr},
                  {"reason", "BREVORA_UPDATE_ENDPOINT must be an https URL without a user or password"},
                  {"stage", "check"}}));
  EXPECT_NE(read_file(dir.path() / "logs" / "app.log")
                .find("] updates will not be checked: BREVORA_UPDATE_ENDPOINT must be an https URL without a user or "
                      "password\n"),
            std::string::npos);
  // The periodic check ends with the program, long before its next turn.
  checks.value().reset();
  EXPECT_EQ(program.update_states().size(), 2u);
}

TEST(UpdateWiring, TheWiringNeedsTheServerStateAndTheGate) {
  shell::RecordingShell shell;
  TempDir dir;
  auto made = setup_updates(shell, wiring(std::nullopt, dir.path()));
  ASSERT_FALSE(made);
  EXPECT_FALSE(shell.states().get<AppUpdates>());
}

int run_shell_script(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += a + "\n";
  return brevora_fake::RunQuietly("bash", joined);
}

// Only the tool's one file is bundled, so it is run from the tree once, with a plain environment,
// before it is kept there: a tool that cannot start on its own (the repository's fake tool needs
// the module beside it, another the installing shell's variables) is refused with what it said and
// the wrapper form that works, and leaves nothing in its place.
TEST(ScriptedUpdate, ATreeBundlesOnlyAToolThatStartsFromIt) {
  TempDir dir;
  const std::string fake_tool = fs::canonical(FAKE_BREVORA_TOOL).string();
  const fs::path wrapper = dir.path() / "brevora-wrapper";
  write_file(wrapper, "#!/bin/sh\nexec " + fake_tool + " \"$@\"\n");
  const fs::path lonely = dir.path() / "lonely-tool";
  write_file(lonely, "#!/bin/sh\n. \"$(dirname \"$0\")/its-module.sh\"\n");
  write_file(dir.path() / "its-module.sh", "exit 0\n");
  // Starts only with a variable of the installing shell, as a tool built against a library of a
  // folder of its own does with LD_LIBRARY_PATH.
  const fs::path shell_bound = dir.path() / "shell-bound-tool";
  write_file(shell_bound, "#!/bin/sh\n[ -n \"$LD_LIBRARY_PATH\" ] && [ -n \"$BREVORA_FROM_SHELL\" ] && exit 0\n"
                          "echo 'brevora: error while loading shared libraries: libbrevora.so' >&2\nexit 127\n");
  for (const auto& tool : {wrapper, lonely, shell_bound}) fs::permissions(tool, fs::perms(0755));
  struct Case {
    std::string tool;
    bool bundled;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {fake_tool, false,
       {"refused to bundle " + fake_tool + ": copied alone into the tree, it does not start", "No module named",
        "  exec " + fake_tool + " \"$@\"\n"}},
      {lonely.string(), false, {"its-module.sh"}},
      {shell_bound.string(), false, {"error while loading shared libraries"}},
      {wrapper.string(), true, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path tree = dir.path() / ("tree-" + std::to_string(++n));
    const fs::path said = dir.path() / "said";
    // Installed from a shell with variables of its own, which the tool's check must not see.
    std::string command = "LD_LIBRARY_PATH=/opt/brevora-libs BREVORA_FROM_SHELL=1 bash '" + std::string(BREVORA_LAY_OUT_TREE) + "' '" + BREVORA_BUILD_DIR + "' '" +
                          tree.string() + "' '" + c.tool + "' 2>'" + said.string() + "'";
    int status = std::system(command.c_str());
    EXPECT_EQ(status == 0, c.bundled) << c.tool << ": " << read_file(said);
    for (const auto& words : c.said) EXPECT_NE(read_file(said).find(words), std::string::npos) << words << " in\n" << read_file(said);
    const fs::path sidecar = tree / "bin" / "sidecar" / "brevora";
    EXPECT_EQ(fs::exists(sidecar / "brevora"), c.bundled) << c.tool;
    EXPECT_FALSE(fs::exists(sidecar / ".brevora.part")) << c.tool;
    EXPECT_TRUE(fs::exists(tree / "bin" / "brevora_desktop")) << "the program is laid out all the same";
  }
}

TEST(ScriptedUpdate, ANewerBuildFromTheFeedIsInstalledIntoTheTreeAndStarted) {
  TempDir dir;
  const fs::path tree = dir.path() / "opt" / "brevora-desktop";
  const fs::path program_path = tree / "bin" / "brevora_desktop";
  // Laid out as `./dev install-desktop --tool` does: the tool the program runs is bundled beside it.
  const fs::path tool = dir.path() / "brevora-tool";
  write_file(tool, "#!/bin/sh\necho the bundled tool\n");
  fs::permissions(tool, fs::perms(0755));
  ASSERT_EQ(run_shell_script({BREVORA_LAY_OUT_TREE, BREVORA_BUILD_DIR, tree.string(), tool.string()}), 0);
  ASSERT_EQ(installed_tree_of(program_path), std::optional<fs::path>(tree));
  const fs::path bundled = tree / "bin" / "sidecar" / "brevora" / "brevora";
  EXPECT_EQ(resolve_bundled_cli(tree / "bin"), std::optional<fs::path>(bundled));
  EXPECT_EQ(read_file(bundled), read_file(tool));
  EXPECT_EQ(fs::status(bundled).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_NE(run_shell_script({BREVORA_LAY_OUT_TREE, BREVORA_BUILD_DIR, (dir.path() / "other").string(),
                              (dir.path() / "no-such-tool").string()}),
            0);
  const std::string installed_program = read_file(program_path);

  // The newer build: the same tree with another program in it and its version marked.
  const fs::path next = dir.path() / "next";
  fs::copy(tree, next, fs::copy_options::recursive);
  fs::copy_file(UPDATE_PROBE, next / "bin" / "brevora_desktop", fs::copy_options::overwrite_existing);
  write_file(next / "share" / "brevora" / "version", "0.8.0\n");

  TempDir tls;
  testing::LoopbackFeed feed(tls.path().string());
  testing::MinisignKeys keys(dir.path(), "release");
  const fs::path out = dir.path() / "published";
  ASSERT_EQ(run_shell_script({BREVORA_MAKE_UPDATE, next.string(), "0.8.0", (dir.path() / "release.key").string(),
                              feed.url("/files"), out.string(), "Faster start"}),
            0);
  const json manifest = json::parse(read_file(out / "update.json"));
  const json build = manifest["builds"][current_platform_key()];
  const std::string archive_name = fs::path(build["url"].get<std::string>()).filename().string();
  feed.serve("/files/" + archive_name, testing::FeedAnswer{200, read_file(out / archive_name)});
  feed.serve("/desktop/latest/update.json", testing::FeedAnswer{200, manifest.dump()});

  Program program(dir.path() / "logs");
  const fs::path temporary = dir.path() / "tmp";
  fs::create_directories(temporary);
  const fs::path record = dir.path() / "started.txt";
  ::setenv("BREVORA_PROBE_RECORD", record.c_str(), 1);
  std::optional<fs::path> restarted_with;
  auto inputs = wiring(program_path, temporary);
  inputs.endpoint = feed.url("/desktop/latest/update.json?token=hidden");
  inputs.updater.public_key = keys.public_key();
  inputs.ca_file = feed.ca_file();
  inputs.restart = [&](const fs::path& executable) {
    restarted_with = executable;
    brevora_fake::RunQuietly(executable.string(), "");
  };
  auto checks = setup_updates(program.shell, inputs);
  ASSERT_TRUE(checks) << checks.error();
  auto updates = program.shell.states().get<AppUpdates>();

  // The first check runs at start-up; download and install are what the window asks for.
  ASSERT_TRUE(eventually([&] { return std::holds_alternative<UpdateAvailable>(updates->State()); }))
      << update_state_diagnostic(updates->State());
  EXPECT_EQ(update_state_json(updates->State()).dump(),
            R"({"state":"available","version":"0.8.0","notes":"Faster start"})");
  ASSERT_FALSE(updates->Download());
  ASSERT_TRUE(std::holds_alternative<UpdateReady>(updates->State())) << update_state_diagnostic(updates->State());
  auto installed = updates->Install();
  EXPECT_FALSE(installed.refused);
  EXPECT_TRUE(installed.restarting);

  // The tree holds the newer build, is still a tree that updates itself, and nothing is left over.
  EXPECT_EQ(read_file(tree / "share" / "brevora" / "version"), "0.8.0\n");
  EXPECT_EQ(read_file(program_path), read_file(UPDATE_PROBE));
  EXPECT_NE(read_file(program_path), installed_program);
  EXPECT_EQ(installed_tree_of(program_path), std::optional<fs::path>(tree));
  EXPECT_EQ(read_file(bundled), read_file(tool));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(tree.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"brevora-desktop"});
  EXPECT_TRUE(fs::is_empty(temporary));
  // The restart started the new executable, after the tree was in place.
  ASSERT_EQ(restarted_with, std::optional<fs::path>(program_path));
  EXPECT_EQ(read_file(record), program_path.string() + "\n");
  EXPECT_TRUE(program.gate->is_closed());

  const std::string log = read_file(dir.path() / "logs" / "app.log");
  std::size_t at = 0;
  const std::vector<std::string> in_order = {"] updates are read from BREVORA_UPDATE_ENDPOINT: " + feed.url("/desktop/latest/update.json") + "\n",
        std::string("] update: Checking\n"), std::string("] update: 0.8.0 is available\n"),
        std::string("] update: downloaded "), std::string("] update: Ready { version: \"0.8.0\""),
        std::string("] update: Installing { version: \"0.8.0\" }\n"),
        std::string("] update: stopping the sidecar to install\n"),
        std::string("] update: everything from the shipped tree stopped in "),
        std::string("] update: writing the "), std::string(" MB update; the temp folder is ") + temporary.string() + "\n",
        std::string("] update: the installer was written in "), std::string("] update: the new version was put in place in ")};
  for (const std::string& line : in_order) {
    auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(log.find("hidden"), std::string::npos);
}

TEST(ScriptedUpdate, TheRestartRunsTheNewExecutableWithTheProgramsArguments) {
  TempDir dir;
  const fs::path record = dir.path() / "started.txt";
  ::setenv("BREVORA_PROBE_RECORD", record.c_str(), 1);
  std::string name = "brevora_desktop", flag = "--some-flag";
  char* argv[] = {name.data(), flag.data(), nullptr};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    exec_new_version(UPDATE_PROBE, 2, argv);
    ::_exit(9);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(record), fs::canonical(UPDATE_PROBE).string() + " --some-flag\n");

  // A new version that is not there leaves this process running, with the reason.
  std::string why = exec_new_version(dir.path() / "missing", 2, argv);
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
}

}  // namespace
}  // namespace brevora
