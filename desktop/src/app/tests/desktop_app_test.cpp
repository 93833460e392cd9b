// Start-up and shutdown around a recording shell: what setup_app registers, writes and opens, the
// menu and its events, and what closing a window stops.
#include <gtest/gtest.h>

#include "app/app_menu.h"
#include "app/desktop_app.h"
#include "commands/app_downloads.h"
#include "commands/machine_locations.h"
#include "server_state.h"
#include "session/desktop_children.h"
#include "session/kept_session.h"
#include "session/session_index_watch.h"
#include "session/session_layer.h"
#include "shell/recording_shell.h"
#include "startup.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// Built on the first call and then shared by the tests in this file. Being static, it lives until
// the process ends, so start-up threads that outlast a test can still reach it.
const AppContext& app_context() {
  static const AppContext context = *build_app_context(embedded_ui_assets()).context;
  return context;
}

// Gives each test its own folders, shell and runtime. A test calls start, which fills app, and
// then reads what the recording shell took down. The shell and the runtime are allocated and never
// deleted.
class DesktopAppTest : public ::testing::Test {
 protected:
  // The order matters: the background threads end first, while the shell and the runtime still
  // work, and only then does the runtime shut down. The folders are members, so they outlast this
  // body. app is null if start never ran or setup_app failed.
  ~DesktopAppTest() override {
    if (app) app->threads.reset();
    runtime->shutdown();
  }
  // Fields not set here stay empty, among them the shipped tool's folder and the update endpoint,
  // so nothing is taken from the real user's environment. The pid is fixed so that the start-up
  // line can be compared word for word.
  StartupInputs inputs() {
    StartupInputs made;
    made.brevora_bin = FAKE_BREVORA_TOOL;
    made.config_dir_override = config.path().string();
    made.home = home.path();
    made.temporary = temporary.path();
    made.pid = 4242;
    return made;
  }
  void start(const StartupInputs& made) {
    auto started = setup_app(shell, *runtime, app_context(), made);
    ASSERT_TRUE(started) << started.error();
    app = started.take();
  }

  // Declared before app, so they are destroyed after it.
  TempDir config, home, temporary;
  // Threads that configure the tool at start-up are never joined, so what they reach must stay.
  shell::RecordingShell& shell = *new shell::RecordingShell;
  // Shut down in the destructor but not deleted, for the same reason as the shell.
  AsyncRuntime* runtime = new AsyncRuntime(2, 4);
  std::shared_ptr<DesktopApp> app;
};

TEST_F(DesktopAppTest, RegistersEveryStateWritesTheStartupLinesAndOpensTheMainWindowLast) {
  start(inputs());
  auto& states = shell.states();
  EXPECT_TRUE(states.get<LaunchGate>());
  ASSERT_TRUE(states.get<ServerState>());
  // Registering some gate is not enough: the server state must hold the very gate that is
  // registered, or the two would disagree on launches.
  EXPECT_EQ(states.get<ServerState>()->gate(), states.get<LaunchGate>());
  EXPECT_TRUE(states.get<SignInInFlight>());
  EXPECT_TRUE(states.get<SessionIndexWatch>());
  EXPECT_TRUE(states.get<SessionDeps>());
  EXPECT_TRUE(states.get<DesktopChildren>());
  EXPECT_TRUE(states.get<MachineLocations>());
  ASSERT_TRUE(states.get<AppDownloads>());
  EXPECT_EQ(states.get<AppDownloads>()->staging_root(), temporary.path() / "brevora-app-downloads");

  auto windows = shell.windows_created();
  // An ASSERT, since the lines below index windows[0].
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].url, "index.html");
  EXPECT_EQ(windows[0].title, "Brevora");
  EXPECT_EQ(std::make_pair(windows[0].width, windows[0].height), std::make_pair(1180, 800));
  EXPECT_EQ(std::make_pair(windows[0].min_width, windows[0].min_height), std::make_pair(880, 600));
  EXPECT_TRUE(windows[0].on_download);

  std::string log = read_file(config.path() / "logs" / "app.log");
  // The search starts at the closing bracket, so whatever stands before it in the log line does
  // not matter. The pid is the one from inputs().
  std::string line1 = "] Brevora 0.7.1 starting: packaged build, " + running_os_name() + " " + running_architecture() +
                      ", pid 4242\n";
  std::string line2 = "] brevora: " + std::string(FAKE_BREVORA_TOOL) + "; config directory: " + config.path().string() + "\n";
  ASSERT_NE(log.find(line1), std::string::npos) << log;
  EXPECT_GT(log.find(line2), log.find(line1)) << log;
  // The page's commands reach the program once the window is there.
  EXPECT_TRUE(shell.call({"main", "brevora://app", "machine_locations"}).ok);
}

// With neither an override nor a home, the log moves under the temporary folder. Start-up must
// still succeed and open its window, leaving the gaps to the log.
TEST_F(DesktopAppTest, WithoutAToolOrAConfigurationFolderStartsAndSaysSo) {
  StartupInputs made = inputs();
  made.brevora_bin.reset();  // and no tool shipped beside the program
  made.config_dir_override.reset();
  made.home.reset();
  start(made);
  std::string log = read_file(temporary.path() / "brevora" / "logs" / "app.log");
  // The three escaped bytes are a dash in UTF-8. The match ends after it, so the reason that
  // follows is left open.
  EXPECT_NE(log.find("] brevora: MISSING \xE2\x80\x94 "), std::string::npos) << log;
  EXPECT_NE(log.find("; config directory: unresolved; each brevora process decides its own\n"), std::string::npos) << log;
  EXPECT_EQ(shell.windows_created().size(), 1u);
}

TEST_F(DesktopAppTest, TheMenuPutsSettingsFirstAndTheHelpItemsLastAndTellsThePages) {
  start(inputs());
  shell::Menu menu = shell.menu();
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().label, "File");
  ASSERT_GE(menu.front().entries.size(), 2u);
  EXPECT_EQ(menu.front().entries[0].id, "settings");
  EXPECT_EQ(menu.front().entries[0].label, "Settings\xE2\x80\xA6");
  EXPECT_EQ(menu.front().entries[0].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu.front().entries[1].kind, shell::MenuEntry::Kind::separator);
  auto& help = menu.back().entries;
  // Without two entries, size() - 2 below would wrap round to a huge index. Counting from the end
  // lets the default menu put its own items first.
  ASSERT_GE(help.size(), 2u);
  EXPECT_EQ(help[help.size() - 2].id, "view-logs");
  EXPECT_EQ(help.back().id, "check-updates");

  // Four clicks but three events: the unknown id must be ignored without an event.
  for (const auto& id : {"settings", "view-logs", "check-updates", "not-an-item"}) shell.click_menu(id);
  auto emitted = shell.emitted();
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0].event, "show-settings");
  EXPECT_EQ(emitted[1].event, "show-logs");
  EXPECT_EQ(emitted[2].event, "check-updates");
  for (const auto& event : emitted) EXPECT_TRUE(event.payload.is_null());
}

// Calls build_app_menu alone, without a shell. One empty View menu becomes File, View, Help; the
// new File also gets a quit entry after the separator.
TEST(AppMenu, ADefaultMenuWithoutFileOrHelpGetsBoth) {
  shell::Menu menu = build_app_menu({{"view", "View", {}}});
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "File");
  ASSERT_EQ(menu[0].entries.size(), 3u);
  EXPECT_EQ(menu[0].entries[0].id, "settings");
  EXPECT_EQ(menu[0].entries[1].kind, shell::MenuEntry::Kind::separator);
  EXPECT_EQ(menu[0].entries[2].kind, shell::MenuEntry::Kind::quit);
  EXPECT_EQ(menu[2].label, "Help");
  ASSERT_EQ(menu[2].entries.size(), 2u);
  EXPECT_EQ(menu[2].entries[0].label, "View Logs");
  EXPECT_EQ(menu[2].entries[1].label, "Check for Updates\xE2\x80\xA6");
}

TEST_F(DesktopAppTest, ClosingThePrintWindowKeepsTheSessionAndClosingTheMainWindowEndsIt) {
  // Written before start, because start-up already runs threads that configure the tool.
  write_scenario(config.path(), {{"profiles", {{{"name", "work"}, {"token_store", "session"}, {"default", true}}}}});
  start(inputs());
  auto started = shell.call({"main", "brevora://app", "start_server"});
  ASSERT_TRUE(started.ok) << started.value.dump();
  auto state = shell.states().get<ServerState>();
  ASSERT_TRUE(state->info());
  // Begun directly on the registered state, so a sign-in is in flight without a browser. Its
  // handle is kept to see whether closing a window cancels it.
  auto sign_in = shell.states().get<SignInInFlight>()->begin();

  shell.create_window({"print", "http://127.0.0.1:1/print-snapshots/a/b", "Print"});
  // Only the label tells the two windows apart, so closing this one must leave both the server and
  // the sign-in alone.
  shell.close_window("print");
  EXPECT_TRUE(state->info());
  EXPECT_FALSE(sign_in->is_cancelled());

  shell.close_window("main");
  EXPECT_FALSE(state->info());
  EXPECT_TRUE(sign_in->is_cancelled());
  // The exit afterwards finds nothing left to stop.
  on_exit_event(shell);
  EXPECT_FALSE(state->info());
}

}  // namespace
}  // namespace brevora::testing
