// The desktop program itself with its real window, against the fake tool, under the test's Xvfb
// server: its start-up lines, the page starting the local server, pictures of the window, and that
// neither closing the window nor killing the program leaves a process it started behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/tests/program_runner.h"
#include "app/tests/x_display.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

const std::string kEmDash = "\xE2\x80\x94";

bool alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

// Every living process below `root`.
std::set<pid_t> descendants(pid_t root) {
  std::set<pid_t> found{root};
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t pid = std::stoi(name);
      if (!found.count(pid) && found.count(parent_of(pid)) && alive(pid)) grew = found.insert(pid).second || grew;
    }
  }
  found.erase(root);
  return found;
}

// The processes the fake tool recorded: servers, tool runs and the trees they started.
std::set<pid_t> recorded_pids(const fs::path& config) {
  std::set<pid_t> pids;
  for (const auto& record : read_records(config)) {
    if (record.contains("pid")) pids.insert(record["pid"].get<pid_t>());
    if (record.contains("pids")) {
      for (const auto& pid : record["pids"]) pids.insert(pid.get<pid_t>());
    }
  }
  return pids;
}

class ProgramWindow : public ::testing::Test {
 protected:
  ProgramWindow() {
    // One profile the fake tool resumes without a browser, and a server that starts a tree of its own.
    write_scenario(config.path(), {{"profiles", {{{"name", "work"}, {"token_store", "session"}, {"default", true}}}},
                                   {"serve", {{"children", true}}}});
  }
  ProgramEnvironment env() {
    return {{"BREVORA_BIN", FAKE_BREVORA_TOOL},
            {"BREVORA_CONFIG_DIR", config.path().string()},
            {"HOME", home.path().string()},
            {"TMPDIR", temporary.path().string()},
            {"GTK_THEME", std::nullopt}};
  }
  std::string app_log() { return read_file(config.path() / "logs" / "app.log"); }
  // Waits for the main window and for the page to have a local server running.
  void wait_for_the_window_and_its_server(Program& program) {
    ASSERT_TRUE(eventually([&] { return window_titled("Brevora") != 0; }, 90s)) << app_log();
    ASSERT_TRUE(eventually([&] { return app_log().find("the local server is listening on port") != std::string::npos; },
                           90s))
        << app_log();
    // The tree the server started is up before the processes are counted.
    ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "tree").empty(); }, 60s));
    (void)program;
  }

  // The real page against the fake tool, as a person sees it.
  // Every process the program has started, living now or recorded by the fake tool.
  std::set<pid_t> started_processes(const Program& program) {
    std::set<pid_t> found = descendants(program.pid());
    std::set<pid_t> recorded = recorded_pids(config.path());
    found.insert(recorded.begin(), recorded.end());
    return found;
  }
  ::testing::AssertionResult all_ended(const std::set<pid_t>& processes, std::chrono::milliseconds limit) {
    std::set<pid_t> left;
    bool ended = eventually([&] {
      left.clear();
      for (pid_t pid : processes) {
        if (alive(pid)) left.insert(pid);
      }
      return left.empty();
    }, limit);
    if (ended) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << left.size() << " process(es) outlived the program, the first "
                                         << *left.begin() << ": " << read_file("/proc/" + std::to_string(*left.begin()) + "/cmdline");
  }

  void picture(bool dark) {
    auto settings = env();
    settings.back().second = dark ? std::optional<std::string>("Adwaita:dark") : std::nullopt;
    Program program(settings);
    wait_for_the_window_and_its_server(program);
    // Home asks for its apps and its launchpad once connected: the picture waits for both
    // answers, so it shows Home as a person sees it, not while it loads.
    for (const char* path : {"/gallery", "/launchpad"}) {
      EXPECT_TRUE(eventually([&] {
        for (const auto& record : read_records(config.path(), "http")) {
          if (record["path"] == path) return true;
        }
        return false;
      }, 60s)) << path;
    }
    // A busy machine can take seconds to draw what was answered: the picture is taken again until
    // two in a row agree, so it shows Home drawn rather than still loading.
    fs::path png = fs::path(BREVORA_PROGRAM_ARTEFACTS) / (dark ? "program-window-dark.png" : "program-window-light.png");
    std::string previous;
    bool saved = false;
    for (int tries = 0; tries < 20; ++tries) {
      std::this_thread::sleep_for(1500ms);
      saved = save_window(window_titled("Brevora"), png);
      std::string now = saved ? read_file(png) : std::string();
      if (saved && now == previous) break;
      previous = now;
    }
    EXPECT_TRUE(saved);
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait());
  }

  bool has_request(const std::string& path) {
    for (const auto& record : read_records(config.path(), "http")) {
      if (record["path"] == path) return true;
    }
    return false;
  }
  // Home, then the sample app that offers files, drawn and ready for clicks.
  void open_the_sample_app(unsigned long window) {
    ASSERT_TRUE(eventually([&] { return has_request("/gallery"); }, 60s));
    for (int tries = 0; tries < 3 && !has_request("/app-url"); ++tries) {
      std::this_thread::sleep_for(1500ms);  // Home draws its folders before they take clicks
      click(window, kAllAppsFolder);
      std::this_thread::sleep_for(1500ms);
      click(window, kSecondAppCard);
      eventually([&] { return has_request("/app-url"); }, 20s);
    }
    ASSERT_TRUE(eventually([&] { return has_request("/apps/sales/forecast.html"); }, 60s)) << app_log();
    std::this_thread::sleep_for(1500ms);  // the app's page is drawn before it takes clicks
  }
  // The dialogs the program shows besides its window.
  std::vector<unsigned long> dialogs(const Program& program, unsigned long window) {
    std::vector<unsigned long> shown = windows_shown_by(program.pid());
    shown.erase(std::remove(shown.begin(), shown.end(), window), shown.end());
    return shown;
  }
  // Saves into the folder the dialog opens on (the program's own), under the name it proposes.
  bool save_in_the_dialog(const Program& program, unsigned long window) {
    std::vector<unsigned long> shown;
    if (!eventually([&] { return (shown = dialogs(program, window)).size() == 1; }, 60s)) return false;
    return run_xdotool({"windowfocus", "--sync", std::to_string(shown[0]), "key", "--clearmodifiers", "Return"}).has_value();
  }
  bool logged(const std::string& line) {
    return eventually([&] { return app_log().find(line) != std::string::npos; }, 60s);
  }

  // Answers `names.size()` save dialogs in turn, each a new one opened once the one before was
  // answered, saving each under the name it proposes; true once every one of `names` is saved.
  ::testing::AssertionResult save_each_in_turn(const Program& program, unsigned long window, const fs::path& saves,
                                               const std::vector<std::string>& names) {
    auto saved = [&] {
      size_t files = 0;
      for (const auto& name : names) files += fs::exists(saves / name);
      return files;
    };
    unsigned long answered = 0;
    for (size_t i = 1; i <= names.size(); ++i) {
      std::vector<unsigned long> shown;
      if (!eventually([&] { return (shown = dialogs(program, window)).size() == 1 && shown[0] != answered; }, 60s)) {
        return ::testing::AssertionFailure() << "no dialog " << i << " of " << names.size() << "\n" << app_log();
      }
      answered = shown[0];
      if (!run_xdotool({"windowfocus", "--sync", std::to_string(answered), "key", "--clearmodifiers", "Return"})) {
        return ::testing::AssertionFailure() << "could not answer dialog " << i;
      }
      if (!eventually([&] { return saved() == i; }, 60s)) {
        return ::testing::AssertionFailure() << saved() << " of " << i << " saved\n" << app_log();
      }
    }
    return ::testing::AssertionSuccess();
  }

  void save_a_burst_of_downloads(bool dark);

  TempDir config, home, temporary;
};

TEST_F(ProgramWindow, WritesItsStartupLinesOpensTheWindowAndEndsOnTerm) {
  Program program(env());
  wait_for_the_window_and_its_server(program);
  std::string log = app_log();
  EXPECT_NE(log.find("] Brevora 0.7.1 starting: packaged build, linux x86_64, pid " + std::to_string(program.pid()) +
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("] brevora: " + std::string(FAKE_BREVORA_TOOL) + "; config directory: " + config.path().string() +
                     "\n"),
            std::string::npos)
      << log;
  // The PATH step runs once at start-up, through the tool.
  EXPECT_TRUE(eventually([&] { return !read_records(config.path(), "path install").empty(); }, 60s));
  ::kill(program.pid(), SIGTERM);
  auto status = program.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

TEST_F(ProgramWindow, WithoutAToolOrAConfigurationFolderStillOpensItsWindow) {
  Program program({{"BREVORA_BIN", std::nullopt},
                   {"BREVORA_CONFIG_DIR", std::nullopt},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"HOME", std::nullopt},
                   {"TMPDIR", temporary.path().string()}});
  fs::path log_path = temporary.path() / "brevora" / "logs" / "app.log";
  ASSERT_TRUE(eventually([&] { return read_file(log_path).find("config directory:") != std::string::npos; }, 60s));
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("] brevora: MISSING " + kEmDash + " "), std::string::npos) << log;
  EXPECT_NE(log.find("; config directory: unresolved; each brevora process decides its own\n"), std::string::npos) << log;
  EXPECT_TRUE(eventually([&] { return window_titled("Brevora") != 0; }, 90s));
}

TEST_F(ProgramWindow, ClosingTheWindowEndsTheLocalServerAndEveryChild) {
  Program program(env());
  wait_for_the_window_and_its_server(program);
  std::set<pid_t> before = started_processes(program);
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(ask_to_close(window_titled("Brevora")));
  auto status = program.wait(90s);
  ASSERT_TRUE(status) << "the program did not end when its only window closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(all_ended(before, 30s));
}

TEST_F(ProgramWindow, KillingTheProgramLeavesNoChild) {
  Program program(env());
  wait_for_the_window_and_its_server(program);
  std::set<pid_t> before = started_processes(program);
  ::kill(program.pid(), SIGKILL);
  ASSERT_TRUE(program.wait());
  EXPECT_TRUE(all_ended(before, 60s));
}

// The three roads by which an app hands a person a file, clicked in the real window: a link to a
// data URL, a link to a blob the app's script makes and clicks, and a burst of files posted at
// once. Each ends in the save dialog (one at a time), in the folder the person picks, and in the
// app log.
TEST_F(ProgramWindow, WhatAnAppHandsOverReachesTheSaveDialogOneAtATime) {
  // Places in the sample app's page, below the tab strip.
  constexpr Spot kDataLink{90, 308}, kBlobButton{230, 308}, kBurstButton{368, 308};
  TempDir saves;
  Program program(env(), saves.path());
  wait_for_the_window_and_its_server(program);
  const unsigned long window = window_titled("Brevora");
  open_the_sample_app(window);
  fs::path png = fs::path(BREVORA_PROGRAM_ARTEFACTS) / "program-window-app-downloads.png";
  EXPECT_TRUE(save_window(window, png));

  click(window, kDataLink);
  ASSERT_TRUE(save_in_the_dialog(program, window)) << app_log();
  ASSERT_TRUE(logged("] saved an app's download to " + (saves.path() / "north.txt").string() + "\n")) << app_log();
  EXPECT_EQ(read_file(saves.path() / "north.txt"), "North 120");

  click(window, kBlobButton);
  ASSERT_TRUE(save_in_the_dialog(program, window)) << app_log();
  ASSERT_TRUE(logged("] saved an app's download to " + (saves.path() / "sales-blob.csv").string() + "\n")) << app_log();
  EXPECT_EQ(read_file(saves.path() / "sales-blob.csv"), "region,sales\nNorth,120\nSouth,95\n");

  // Three files at once: one dialog, the other two refused while it is open.
  click(window, kBurstButton);
  const std::string refused = "] could not save a file from an app: another save dialog is open; answer it first\n";
  ASSERT_TRUE(eventually([&] {
    std::string log = app_log();
    size_t first = log.find(refused);
    return first != std::string::npos && log.find(refused, first + 1) != std::string::npos;
  }, 60s)) << app_log();
  // The refusals can be logged before the one dialog is mapped on a busy machine.
  EXPECT_TRUE(eventually([&] { return dialogs(program, window).size() == 1u; }, 60s)) << dialogs(program, window).size();
  ASSERT_TRUE(save_in_the_dialog(program, window));
  // The three requests are handled side by side: whichever reaches the dialog first is the one saved.
  ASSERT_TRUE(logged("] saved a file from an app to " + (saves.path() / "copy-").string())) << app_log();
  int copies = 0;
  for (const char* name : {"copy-1.csv", "copy-2.csv", "copy-3.csv"}) {
    if (!fs::exists(saves.path() / name)) continue;
    ++copies;
    EXPECT_TRUE(logged("] saved a file from an app to " + (saves.path() / name).string() + "\n")) << app_log();
  }
  EXPECT_EQ(copies, 1) << app_log();
  // Every staged download's folder went with its save.
  EXPECT_TRUE(fs::is_empty(temporary.path() / "brevora-app-downloads"));
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait());
}

// Five downloads started by one click of an app (a link each, put into the page or not, to a data
// URL or a blob kept or revoked at once): none vanishes; each gets its save dialog in turn, under
// its own name.
// The first dialog is pictured in the theme asked for.
void ProgramWindow::save_a_burst_of_downloads(bool dark) {
  constexpr Spot kFiveButton{95, 345};  // in the sample app's page, below its other buttons
  TempDir saves;
  auto settings = env();
  settings.back().second = dark ? std::optional<std::string>("Adwaita:dark") : std::nullopt;
  Program program(settings, saves.path());
  wait_for_the_window_and_its_server(program);
  const unsigned long window = window_titled("Brevora");
  open_the_sample_app(window);

  click(window, kFiveButton);
  auto saved = [&] {
    int files = 0;
    for (int n = 1; n <= 5; ++n) files += fs::exists(saves.path() / ("five-" + std::to_string(n) + ".csv"));
    return files;
  };
  unsigned long answered = 0;
  for (int i = 1; i <= 5; ++i) {
    // One dialog at a time, each a new one: the next opens once the one before has been answered.
    std::vector<unsigned long> shown;
    ASSERT_TRUE(eventually([&] { return (shown = dialogs(program, window)).size() == 1 && shown[0] != answered; }, 60s))
        << "dialog " << i << "\n" << app_log();
    answered = shown[0];
    if (i == 1) {
      std::this_thread::sleep_for(1500ms);  // the dialog lists its folder before it is pictured
      fs::path png = fs::path(BREVORA_PROGRAM_ARTEFACTS) / (dark ? "program-window-burst-save-dark.png"
                                                                 : "program-window-burst-save-light.png");
      EXPECT_TRUE(save_window(answered, png));
    }
    ASSERT_TRUE(run_xdotool({"windowfocus", "--sync", std::to_string(answered), "key", "--clearmodifiers", "Return"}).has_value());
    ASSERT_TRUE(eventually([&] { return saved() == i; }, 60s)) << app_log();
  }
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(read_file(saves.path() / ("five-" + std::to_string(n) + ".csv")), "file " + std::to_string(n) + "\n");
  }
  EXPECT_TRUE(eventually([&] { return fs::is_empty(temporary.path() / "brevora-app-downloads"); }, 20s));
  EXPECT_EQ(app_log().find("failed before it could be saved"), std::string::npos) << app_log();
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait());
}

// Downloads started by script calls as common save libraries make them (a click event dispatched
// on a link never put into the page, a timer per link, a link whose own listener stops its click)
// and by links in a frame the app writes itself: each burst of five ends in five save dialogs in
// turn. Two links to the app's own page end in a refusal line each, by name, and in no dialog. Of
// two links whose own listeners keep the program's from their clicks, the second is saved and the
// first, which it cancelled, is told as lost.
TEST_F(ProgramWindow, EveryDownloadAnAppsScriptStartsEndsInItsDialogOrARefusal) {
  // The row of burst buttons in the sample app's page, below its other buttons.
  constexpr int kRow = 382;
  const std::pair<const char*, Spot> bursts[] = {
      {"dispatched", {68, kRow}}, {"timers", {147, kRow}}, {"stopped", {215, kRow}}, {"framed", {286, kRow}}};
  constexpr Spot kPagesButton{349, kRow}, kUnwatchedButton{427, kRow};
  TempDir saves;
  Program program(env(), saves.path());
  wait_for_the_window_and_its_server(program);
  const unsigned long window = window_titled("Brevora");
  open_the_sample_app(window);
  EXPECT_TRUE(save_window(window, fs::path(BREVORA_PROGRAM_ARTEFACTS) / "program-window-download-bursts.png"));

  for (const auto& [form, spot] : bursts) {
    SCOPED_TRACE(form);
    click(window, spot);
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) names.push_back(std::string(form) + "-" + std::to_string(i) + ".txt");
    ASSERT_TRUE(save_each_in_turn(program, window, saves.path(), names));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(read_file(saves.path() / names[i - 1]), form + (" " + std::to_string(i)) + "\n");
  }
  click(window, kPagesButton);
  for (const char* name : {"page-1.html", "page-2.html"}) {
    EXPECT_TRUE(logged("] refused a http download of \"" + std::string(name) +
                       "\" from an app: only content the page holds can be saved\n"))
        << app_log();
  }
  EXPECT_TRUE(dialogs(program, window).empty());

  click(window, kUnwatchedButton);
  ASSERT_TRUE(save_each_in_turn(program, window, saves.path(), {"unwatched-2.txt"}));
  const std::string lost = "] an app's download from blob:http://127.0.0.1:";
  EXPECT_TRUE(logged(lost)) << app_log();
  EXPECT_TRUE(logged(" was lost: the web view dropped it before it began (another download of its frame came first)\n"));
  const std::string log = app_log();
  EXPECT_EQ(log.find(lost, log.find(lost) + 1), std::string::npos) << "only the one link is lost\n" << log;
  EXPECT_FALSE(fs::exists(saves.path() / "unwatched-1.txt"));
  EXPECT_TRUE(eventually([&] { return fs::is_empty(temporary.path() / "brevora-app-downloads"); }, 20s));
  EXPECT_EQ(app_log().find("failed before it could be saved"), std::string::npos) << app_log();
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait());
}

// A save the disk fails part way, across file systems (staged on the machine's disk, saved onto a
// memory file system): the file it would replace is kept as it was, no temporary file is left
// beside it, and app.log says so.
TEST_F(ProgramWindow, ASaveTheDiskFailsKeepsTheFileItWouldReplace) {
  constexpr Spot kDataLink{90, 308};  // "Download north.txt" in the sample app's page
  struct stat shm {}, staging {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(temporary.path().c_str(), &staging) != 0 || shm.st_dev == staging.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  char pattern[] = "/dev/shm/brevora-saves-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path saves = pattern;
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{saves};
  write_file(saves / "north.txt", "the old north\n");
  auto settings = env();
  settings.emplace_back("LD_PRELOAD", FAILING_PART_WRITES);
  settings.emplace_back("BREVORA_TEST_PART_BYTES", "4");
  Program program(settings, saves);
  wait_for_the_window_and_its_server(program);
  const unsigned long window = window_titled("Brevora");
  open_the_sample_app(window);

  click(window, kDataLink);
  std::vector<unsigned long> shown;
  ASSERT_TRUE(eventually([&] { return (shown = dialogs(program, window)).size() == 1; }, 60s)) << app_log();
  const unsigned long chooser = shown[0];
  ASSERT_TRUE(run_xdotool({"windowfocus", "--sync", std::to_string(chooser), "key", "--clearmodifiers", "Return"}));
  // The dialog asks before replacing the file there; Return confirms.
  ASSERT_TRUE(eventually([&] { return (shown = dialogs(program, window)).size() == 2; }, 60s)) << app_log();
  const unsigned long confirmation = shown[0] == chooser ? shown[1] : shown[0];
  ASSERT_TRUE(run_xdotool({"windowfocus", "--sync", std::to_string(confirmation), "key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(logged("] could not save an app's download: " + (saves / "north.txt").string() +
                     ": Input/output error (os error 5); the file that was there is kept unchanged\n"))
      << app_log();
  EXPECT_EQ(read_file(saves / "north.txt"), "the old north\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(saves)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"north.txt"});
  EXPECT_TRUE(eventually([&] { return fs::is_empty(temporary.path() / "brevora-app-downloads"); }, 20s));
  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait());
}

TEST_F(ProgramWindow, EveryDownloadOfABurstGetsItsSaveDialogInTurnInLight) { save_a_burst_of_downloads(false); }
TEST_F(ProgramWindow, EveryDownloadOfABurstGetsItsSaveDialogInTurnInDark) { save_a_burst_of_downloads(true); }

TEST_F(ProgramWindow, TheRealWindowInLight) { picture(false); }
TEST_F(ProgramWindow, TheRealWindowInDark) { picture(true); }

}  // namespace
}  // namespace brevora::testing
