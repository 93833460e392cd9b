// The Locations panel: its seven rows and opening them.
#include <gtest/gtest.h>

#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

// Rows are asked for through the dispatcher and opened through the recording shell, so a test sees
// both the page's answer and what the shell was asked to open. Some paths come only from the fake
// server's handshake, so a test that needs particular ones writes its scenario before
// start_and_install().
class MachineLocationsTest : public CommandsFixture {};

// Needs neither server nor dispatcher: the program rows follow from a ResolvedCli alone.
TEST(LocationRows, TheToolRowFollowsHowTheToolIsRun) {
  struct Case {
    CliKind kind;
    json path, note;
  };
  // A null path means there is no tool to show, and the note then says why. The uv case has both:
  // its path is the repository folder plus .venv/bin/brevora, and the note names the command that
  // is really run.
  const std::vector<Case> cases = {
      {CliProgram{"/opt/brevora/brevora"}, "/opt/brevora/brevora", nullptr},
      {CliUvRun{"/src/repo"}, "/src/repo/.venv/bin/brevora",
       "a debug build: children run `uv run brevora` from /src/repo"},
      {CliResourceToolUnusable{"/opt/b/brevora", PathProblem{PathProblem::Kind::missing, ""}}, nullptr,
       "missing \u2014 nothing at /opt/b/brevora"},
      {CliNoResourceDirectory{}, nullptr, "missing \u2014 this build has no resource directory to have shipped it in"},
  };
  for (const auto& c : cases) {
    ResolvedCli cli;
    cli.kind = c.kind;
    auto rows = program_location_rows(cli);
    json row = location_row_json(rows.cli);
    EXPECT_EQ(row["path"], c.path);
    EXPECT_EQ(row["note"], c.note);
    EXPECT_EQ(row["action"], "Show in folder");
    // The config row does not vary with the kind of tool: no config directory is set on this
    // ResolvedCli, so every case gets the same note.
    EXPECT_EQ(location_row_json(rows.config)["note"], "unresolved \u2014 each brevora process decides its own");
  }
}

TEST_F(MachineLocationsTest, SevenRowsWithAndWithoutALocalServer) {
  const std::string not_running = "known once the local server is running";
  auto rows = call("machine_locations").value;
  ASSERT_EQ(rows.size(), 7u);
  const std::vector<std::string> keys = {"cli", "config", "logs", "cache", "spill", "knowledge", "extension"};
  const std::vector<std::string> groups = {"Programs",    "Directories", "Directories", "Directories",
                                           "Directories", "Directories", "Files"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(rows[i]["key"], keys[i]);
    EXPECT_EQ(rows[i]["group"], groups[i]);
    // Rows 0 to 2 are known to the program itself; from index 3 on the paths depend on a running
    // server.
    if (i >= 3) {
      EXPECT_TRUE(rows[i]["path"].is_null());
      EXPECT_EQ(rows[i]["note"], not_running);
    }
  }
  EXPECT_EQ(rows[1]["path"], config.path().string());
  EXPECT_EQ(rows[2]["path"], state->log_directory().string());
  EXPECT_EQ(rows[3]["label"], "Local query results");
  EXPECT_EQ(rows[6]["action"], "Show in folder");
  // A row without a path is refused with its own note as the reason.
  EXPECT_EQ(failure_text(call("reveal_location", {{"key", "spill"}})), "nothing to open: " + not_running);

  // The fake server announces its cache and no spill folder.
  ASSERT_TRUE(start_and_install());
  // Asked for again because the earlier answer is a snapshot from before the server ran.
  rows = call("machine_locations").value;
  EXPECT_EQ(rows[3]["path"], (config.path() / "cache").string());
  EXPECT_TRUE(rows[3]["note"].is_null());
  // A running server that leaves a path out gets a different note from no server at all.
  EXPECT_EQ(rows[4]["note"], "not announced by this local server");
  EXPECT_EQ(rows[6]["note"], "not announced by this local server");
}

TEST_F(MachineLocationsTest, RevealOpensFoldersAndShowsFiles) {
  // Three ways for an announced path to be unusable as it stands: the extension file is missing
  // though its folder exists, the knowledge path is a plain file, and the cache is explicitly
  // null, which reads differently from a cache that is not announced.
  write_scenario(config.path(), {{"serve",
                                  {{"handshake_extra",
                                    {{"extension", (config.path() / "ext" / "gone.duckdb_extension").string()},
                                     {"knowledge", (config.path() / "knowledge.txt").string()},
                                     {"cache", nullptr}}}}}});
  fs::create_directories(config.path() / "ext");
  std::ofstream(config.path() / "knowledge.txt") << "not a folder";
  ASSERT_TRUE(start_and_install());
  struct Case {
    std::string key;
    json answer;  // null: refused with `text`
    std::string text;
    std::string opened;  // what the shell was asked
  };
  // Folders are opened ("path:") and files are shown in their folder ("reveal:"). For the
  // extension, ext/gone.duckdb_extension is absent, so the nearest existing parent, ext, is opened
  // and exact is false. Keys must match to the letter: neither case nor a leading space is
  // forgiven.
  const std::vector<Case> cases = {
      {"config", {{"opened", config.path().string()}, {"exact", true}}, "", "path:" + config.path().string()},
      {"cli", {{"opened", FAKE_BREVORA_TOOL}, {"exact", true}}, "", std::string("reveal:") + FAKE_BREVORA_TOOL},
      {"extension",
       {{"opened", (config.path() / "ext").string()}, {"exact", false}},
       "",
       "path:" + (config.path() / "ext").string()},
      {"knowledge", nullptr, (config.path() / "knowledge.txt").string() + " is not a folder", ""},
      {"cache", nullptr,
       "nothing to open: none \u2014 no per-user cache directory could be determined, so results are not cached", ""},
      {"CLI", nullptr, "no such location: CLI", ""},
      {" cli", nullptr, "no such location:  cli", ""},
  };
  for (const auto& c : cases) {
    // The shell's record grows over the whole loop, so each case is judged by its growth: one
    // entry when opened, none when refused.
    const size_t before = shell.opened().size();
    auto answer = call("reveal_location", {{"key", c.key}});
    if (c.answer.is_null()) {
      EXPECT_EQ(failure_text(answer), c.text) << c.key;
      EXPECT_EQ(shell.opened().size(), before) << c.key;
    } else {
      EXPECT_EQ(answer.value, c.answer) << c.key << ": " << failure_text(answer);
      ASSERT_EQ(shell.opened().size(), before + 1) << c.key;
      EXPECT_EQ(shell.opened().back(), c.opened);
    }
  }
  shell.fail_next_opening("no file manager");
  EXPECT_EQ(failure_text(call("reveal_location", {{"key", "config"}})),
            "could not open " + config.path().string() + ": no file manager");
}

// An absolute path would end its upward search at the root, which exists; only a relative one can
// run out of parents.
TEST_F(MachineLocationsTest, NothingAboveAPathThatDoesNotExist) {
  LocationRow row;
  row.path = "relative/not/there";
  row.kind = LocationKind::directory;
  EXPECT_EQ(open_nearest_existing(row).error(), "relative/not/there does not exist, nor anything above it");
  // With neither a path nor a note to quote, the refusal gives its own reason.
  row.path.reset();
  EXPECT_EQ(open_nearest_existing(row).error(), "nothing to open: no path");
}

}  // namespace
}  // namespace brevora::testing
