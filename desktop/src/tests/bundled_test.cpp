/*
 * Exercises choosing the command-line tool, running it through a LaunchGate and reporting path and
 * agent set-up, plus the configuration directory and start-up line. Tests that need a working tool
 * use fake_cli, whose answers come from the scenario last written to a temporary directory and
 * whose runs leave records there for the test to read back. Those records add up over a test, so
 * the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bundled.h"
#include "startup.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

TEST(ResolveCli, CandidatesAndTheirTexts) {
  TempDir dir;
  fs::path tool = dir.path() / "sidecar" / "brevora" / "brevora";
  // Nothing has been created under the directory yet, so resolve_bundled_cli gives the path
  // without requiring the tool to exist.
  EXPECT_EQ(resolve_bundled_cli(dir.path()), std::optional<fs::path>(tool));
  EXPECT_EQ(resolve_bundled_cli(std::nullopt), std::nullopt);

  auto from_bin = check_cli_candidate(false, std::string("/nowhere/brevora"), tool, "/repo");
  EXPECT_EQ(std::get<CliProgram>(from_bin).path, fs::path("/nowhere/brevora")) << "BREVORA_BIN is used untested";
  ResolvedCli development;
  // With no override, the development flag selects uv run from /repo although a bundled path is
  // passed as well.
  development.kind = check_cli_candidate(true, std::nullopt, tool, "/repo");
  ASSERT_TRUE(std::holds_alternative<CliUvRun>(development.kind));
  EXPECT_EQ(cli_program_path(development), fs::path("/repo/.venv/bin/brevora"));
  EXPECT_EQ(describe_cli_for_log(development),
            "brevora: uv run brevora (dev, from /repo); config directory: unresolved; each brevora process decides its own");
  EXPECT_TRUE(std::holds_alternative<CliNoResourceDirectory>(check_cli_candidate(false, std::nullopt, std::nullopt, "/r")));

  ResolvedCli cli;
  cli.kind = check_cli_candidate(false, std::nullopt, tool, "/repo");
  EXPECT_EQ(describe_cli_for_log(cli),
            "brevora: MISSING \u2014 nothing at " + tool.string() +
                "; config directory: unresolved; each brevora process decides its own");
  auto gate = LaunchGate::create();
  auto missing = run_cli(cli, *gate, {"auth", "list"}, "brevora auth list");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the bundled brevora CLI cannot start: nothing at " + tool.string() +
                                 " \u2014 reinstall Brevora; if it goes missing again, a security product on this "
                                 "machine is removing it");

  // A directory at the tool's path exists but cannot be run. The candidate is checked again
  // because cli.kind still holds the earlier "nothing at" outcome.
  fs::create_directories(tool);
  cli.kind = check_cli_candidate(false, std::nullopt, tool, "/repo");
  auto not_a_file = run_cli(cli, *gate, {"auth", "list"}, "brevora auth list");
  EXPECT_EQ(not_a_file.error(), "the bundled brevora CLI cannot start: " + tool.string() +
                                    " is not a file \u2014 reinstall Brevora");
  // Both runs above failed, so this covers permits on the failure paths; one kept there would
  // leave the count above zero.
  EXPECT_EQ(gate->running(), 0u) << "every permit is released";
}

// A drive path loses the verbatim prefix and a UNC path gets its two leading backslashes back. A
// volume name, the bare prefix and a Unix path come back unchanged.
TEST(ResolveCli, VerbatimPrefix) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Program Files"), "C:\\Program Files");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), "\\\\server\\share");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\Volume{x}\\dir"), "\\\\?\\Volume{x}\\dir");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\"), "\\\\?\\");
  EXPECT_EQ(strip_verbatim_prefix("/usr/lib"), "/usr/lib");
}

TEST(RunCli, RunsTheToolThroughTheGate) {
  TempDir config;
  ResolvedCli cli = fake_cli(config.path());
  auto gate = LaunchGate::create();
  auto listed = run_cli(cli, *gate, {"auth", "list", "-o", "json"}, "brevora auth list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(json::parse(listed.value().stdout_bytes)[0]["name"], "default");
  auto record = read_records(config.path(), "auth").at(0);
  EXPECT_EQ(record["env"]["BREVORA_CONFIG_DIR"], config.path().string());
  EXPECT_EQ(record["cwd"], fs::temp_directory_path().string());

  // Only the text after "Error: " reaches the caller: the "warming up" line before it and the
  // final newline are dropped.
  write_scenario(config.path(), {{"auth", {{"rename", {{"stderr", "warming up\nError: no profile named x\n"}, {"exit", 1}}}}}});
  auto refused = run_cli(cli, *gate, {"auth", "rename", "x", "y"}, "brevora auth rename");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no profile named x");

  // The tool's own error text may repeat a credential, so the bearer value has to be masked before
  // the message is returned.
  write_scenario(config.path(), {{"auth", {{"use", {{"stderr", "Error: refused Authorization: Bearer abc123\n"}, {"exit", 1}}}}}});
  auto echoed = run_cli(cli, *gate, {"auth", "use", "x"}, "brevora auth use");
  EXPECT_EQ(echoed.error(), "refused Authorization: Bearer REDACTED");

  gate->close();
  auto closed = run_cli(cli, *gate, {"auth", "list"}, "brevora auth list");
  EXPECT_EQ(closed.error(), "Brevora is installing an update");
  // The list, rename and use calls left one record each, which makes three. A fourth would mean
  // the refused call had started the tool.
  EXPECT_EQ(read_records(config.path(), "auth").size(), 3u) << "nothing started while the gate is closed";

  ResolvedCli wrong;
  wrong.kind = CliProgram{"/nowhere/brevora"};
  // The closed gate would refuse the call before the program is tried, so a new gate takes its
  // place and the start failure can show.
  auto not_started = run_cli(wrong, *(gate = LaunchGate::create()), {"auth", "list"}, "brevora auth list");
  EXPECT_EQ(not_started.error(),
            "could not start /nowhere/brevora (brevora auth list): No such file or directory (os error 2)");
}

// Results go two ways: text lines to the log callback and named JSON events to the window, here
// both captured in memory.
TEST(PathAndAgents, ReportToTheLogAndTheWindow) {
  TempDir config;
  TempDir home;
  ResolvedCli cli = fake_cli(config.path());
  auto gate = LaunchGate::create();
  RecordingEvents events;
  std::vector<std::string> lines;
  LogLine log = [&](const std::string& line) { lines.push_back(line); };

  // The notices hold the number 3 between two strings. It is skipped, so two notices give two
  // events and two log lines, while the warning goes to the log alone.
  write_scenario(config.path(), {{"path install", {{"stdout", R"({"notices":["open a new terminal",3,"log in again"],"warnings":["w"]})"}}},
                                 {"agent setup", {{"fail", {"codex"}}}}});
  configure_path(cli, *gate, log, events);
  EXPECT_EQ(lines, (std::vector<std::string>{"brevora on PATH: w", "brevora on PATH, left to the user: open a new terminal",
                                             "brevora on PATH, left to the user: log in again"}));
  ASSERT_EQ(events.named("path-configured").size(), 2u);
  EXPECT_EQ(events.named("path-configured")[1], json({{"notice", "log in again"}}));

  lines.clear();
  configure_agents(cli, home.path(), *gate, log, events);
  EXPECT_TRUE(events.named("agents-configured").empty()) << "no agent folder: no event";
  // The .codex folder is what makes the agent count as present. The scenario then makes its set-up
  // fail, so codex is listed under failed and configured stays empty.
  fs::create_directories(home.path() / ".codex");
  configure_agents(cli, home.path(), *gate, log, events);
  ASSERT_EQ(events.named("agents-configured").size(), 1u);
  EXPECT_EQ(events.named("agents-configured")[0], json({{"configured", json::array()}, {"failed", {"codex"}}}));
  // The lines were cleared before the first call, so this also shows that the run without an agent
  // folder logged nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"could not configure codex: codex is not installed here"}));

  EXPECT_EQ(parse_path_report("not json").notices.size(), 0u);
  gate->close();
  // A refused run still sends an event, with the reason under "error" instead of "notice".
  configure_path(cli, *gate, log, events);
  EXPECT_EQ(events.named("path-configured").back(), json({{"error", "Brevora is installing an update"}}));
}

TEST(Startup, ConfigDirectoryAndFirstLine) {
  EXPECT_EQ(config_dir(Platform::linux_os, fs::path("/home/u/.config"), std::nullopt, std::string("/x")),
            std::optional<fs::path>("/x/brevora"));
  EXPECT_EQ(config_dir(Platform::linux_os, fs::path("/home/u/.config"), std::nullopt, std::string("")),
            std::optional<fs::path>("/home/u/.config/brevora"));
  EXPECT_EQ(config_dir(Platform::windows_os, std::nullopt, fs::path("C:/L"), std::nullopt),
            std::optional<fs::path>("C:/L/brevora/brevora"));
  EXPECT_EQ(config_dir(Platform::linux_os, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
  // The version and the word "packaged" are compiled in, so this expectation holds only for a
  // build with those settings.
  EXPECT_EQ(startup_line("linux", "x86_64", 42), "Brevora 0.7.1 starting: packaged build, linux x86_64, pid 42");
  EXPECT_EQ(running_os_name(), "linux");
}

}  // namespace
}  // namespace brevora::testing
