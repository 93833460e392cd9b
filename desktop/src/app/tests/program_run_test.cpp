// One person's whole path through the real window, against the fake tool, under the test's Xvfb
// server: the window boots onto the connect screen (the profile's sign-in is gone), signs in with
// the browser, shows Home, opens an app, moves into another role and signs out. The page is driven
// only by real key presses and clicks; each step is awaited by what it causes in the fake tool's
// records or the app log, and a picture of the window is kept for each step, in light and dark.
// The system's URL opener is replaced by a recording one (an x-scheme-handler default of the test's
// own), so no browser starts and the approval page's address is checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "app/tests/program_runner.h"
#include "app/tests/x_display.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// More places in the window, beside those of program_runner.h.
constexpr Spot kRoleMenu{1077, 43};         // the role menu at the right of the tab row
constexpr Spot kSecondRole{1010, 114};      // its second role, operations
constexpr Spot kProfileMenu{1154, 43};      // the avatar that opens the profile menu
constexpr Spot kSignOut{952, 243};          // the profile menu's Sign out
constexpr Spot kRestingPlace{600, 805};     // the status bar: no tooltip, nothing hovered
constexpr Spot kEmptyContent{800, 600};     // below the cards on Home, and below the sample app's page

const std::string kApprovalPage = "https://brevora.example/approve";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string argv_text(const json& record) {
  std::string text;
  for (const auto& arg : record.value("argv", json::array())) text += (text.empty() ? "" : " ") + arg.get<std::string>();
  return text;
}

// The records of the steps a person's path causes, as short names in the order they came:
// the tool's session commands, local servers started, and the reads Home and the app tabs make.
std::vector<std::string> path_steps(const std::vector<json>& records) {
  std::vector<std::string> steps;
  for (const auto& record : records) {
    std::string kind = record.value("kind", "");
    std::string step;
    std::string command = argv_text(record);
    if (kind == "auth" && has(command, "auth desktop-sign-in")) step = "sign-in";
    if (kind == "auth" && has(command, "auth desktop-switch-role")) step = "switch-role " + record["argv"].back().get<std::string>();
    if (kind == "auth" && has(command, "auth desktop-sign-out")) step = "sign-out";
    if (kind == "serve") step = "serve";
    if (kind == "http" && record.value("path", "") == "/gallery") step = "gallery";
    if (kind == "http" && record.value("path", "") == "/app-url") step = "app-url " + record["query"].value("name", "");
    if (!step.empty() && (steps.empty() || steps.back() != step)) steps.push_back(step);
  }
  return steps;
}

size_t count_of(const std::vector<std::string>& steps, const std::string& step) {
  return static_cast<size_t>(std::count(steps.begin(), steps.end(), step));
}

bool alive(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class ProgramRun : public ::testing::TestWithParam<std::string> {
 protected:
  ProgramRun() {
    // A profile the tool keeps, whose browser sign-in is gone: the window boots onto the connect
    // screen. The sign-in's token comes once the approval page was opened, as a person approving it
    // in the browser would; the local server follows a role move on its standard input.
    write_scenario(config.path(),
                   {{"profiles", {{{"name", "work"}, {"token_store", "session"}, {"endpoint", "https://brevora.example"},
                                   {"default", true}, {"terminal_signed_in", false}}}},
                    {"sign_in_approved_by", opened_url().string()},
                    {"serve", {{"follow_roles", true}}}});
    std::ofstream(config.path() / "sessions.json") << R"({"current": "work", "sessions": {}})";
    install_recording_opener();
  }

  bool dark() const { return GetParam() == "dark"; }
  fs::path opened_url() const { return home.path() / "opened-url"; }
  fs::path data_home() const { return home.path() / ".local" / "share"; }
  fs::path config_home() const { return home.path() / ".config"; }

  // The desktop's default handler of web addresses: a script that writes the address it was given.
  void install_recording_opener() {
    fs::path script = home.path() / "open-url";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened_url().string() << ".part' && mv '"
                          << opened_url().string() << ".part' '" << opened_url().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(data_home() / "applications");
    std::ofstream(data_home() / "applications" / "brevora-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording opener\nNoDisplay=true\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    fs::create_directories(config_home());
    std::ofstream(config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=brevora-test-opener.desktop\n"
           "x-scheme-handler/https=brevora-test-opener.desktop\n";
  }

  ProgramEnvironment env() {
    return {{"BREVORA_BIN", FAKE_BREVORA_TOOL},
            {"BREVORA_CONFIG_DIR", config.path().string()},
            {"HOME", home.path().string()},
            {"TMPDIR", temporary.path().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"XDG_CONFIG_HOME", config_home().string()},
            {"BROWSER", (home.path() / "open-url").string()},
            {"GTK_THEME", dark() ? std::optional<std::string>("Adwaita:dark") : std::nullopt}};
  }

  std::string app_log() { return read_file(config.path() / "logs" / "app.log"); }
  std::vector<json> records() { return read_records(config.path()); }
  // What the records and the app log say, for a failed step's message.
  std::string what_happened() {
    std::string said = "app log:\n" + app_log() + "steps:";
    for (const auto& step : path_steps(records())) said += " [" + step + "]";
    return said;
  }

  // The index of the first record after `after` that matches, or none yet.
  std::optional<size_t> find_record(const std::function<bool(const json&)>& matches, size_t after = 0) {
    auto all = records();
    for (size_t i = after; i < all.size(); ++i) {
      if (matches(all[i])) return i;
    }
    return std::nullopt;
  }
  ::testing::AssertionResult await_record(const std::string& what, const std::function<bool(const json&)>& matches,
                                          size_t after = 0, std::chrono::milliseconds limit = 60s) {
    if (eventually([&] { return find_record(matches, after).has_value(); }, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never saw " << what << "\n" << what_happened();
  }
  ::testing::AssertionResult await_log(const std::string& line, std::chrono::milliseconds limit = 60s) {
    if (eventually([&] { return has(app_log(), line); }, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the app log never said \"" << line << "\"\n" << what_happened();
  }

  static std::function<bool(const json&)> tool_run(const std::string& command) {
    return [command](const json& record) { return record.value("kind", "") == "auth" && has(argv_text(record), command); };
  }
  static std::function<bool(const json&)> request(const std::string& path) {
    return [path](const json& record) { return record.value("kind", "") == "http" && record.value("path", "") == path; };
  }

  void click(Spot spot) { brevora::testing::click(window, spot); }
  // Lets the page finish drawing what the awaited step caused; nothing is asserted on the time.
  void settle() { std::this_thread::sleep_for(1500ms); }
  void picture(int step, const std::string& name) {
    run_xdotool({"mousemove", "--window", std::to_string(window), std::to_string(kRestingPlace.x),
                 std::to_string(kRestingPlace.y)});
    std::this_thread::sleep_for(300ms);
    fs::path png = fs::path(BREVORA_PROGRAM_ARTEFACTS) /
                   ("program-run-" + GetParam() + "-" + std::to_string(step) + "-" + name + ".png");
    EXPECT_TRUE(save_window(window, png)) << png;
  }

  TempDir config, home, temporary;
  unsigned long window = 0;
};

TEST_P(ProgramRun, BootConnectSignInHomeAppRoleSwitchSignOut) {
  Program program(env());

  // Boot: the kept profile has no sign-in to resume, so the connect screen offers the browser's.
  ASSERT_TRUE(eventually([&] { return (window = window_titled("Brevora")) != 0; }, 90s)) << what_happened();
  ASSERT_TRUE(await_log("not connected: this profile has no sign-in to resume on this computer", 90s));
  auto refused = find_record(tool_run("auth desktop-token"));
  ASSERT_TRUE(refused) << "the boot asked the tool for no token\n" << what_happened();
  ASSERT_TRUE(await_record("the connect screen's profile listing", tool_run("auth list"), *refused + 1));
  settle();
  picture(1, "connect");

  // Sign-in: the keyboard is on "Sign in with browser"; Enter starts it. The page opens the approval
  // page after its countdown, and the tool answers once it was opened.
  for (int tries = 0; tries < 3 && !find_record(tool_run("auth desktop-sign-in")); ++tries) {
    run_xdotool({"windowfocus", std::to_string(window)});
    std::this_thread::sleep_for(300ms);
    run_xdotool({"key", "Return"});
    eventually([&] { return find_record(tool_run("auth desktop-sign-in")).has_value(); }, 20s);
  }
  ASSERT_TRUE(await_record("the browser sign-in", tool_run("auth desktop-sign-in")));
  std::this_thread::sleep_for(800ms);  // the code shows at once; the browser opens three seconds later
  picture(2, "sign-in");
  ASSERT_TRUE(eventually([&] { return fs::exists(opened_url()); }, 60s)) << "the approval page was never opened\n"
                                                                         << what_happened();
  EXPECT_EQ(read_file(opened_url()), kApprovalPage + "\n");

  // Home: the signed-in local server answers Home's reads.
  ASSERT_TRUE(await_log("signed in; the local server is listening on port", 90s));
  auto served = find_record([](const json& r) { return r.value("kind", "") == "serve"; });
  ASSERT_TRUE(served) << "no local server was started\n" << what_happened();
  pid_t server = records()[*served]["pid"].get<pid_t>();
  ASSERT_TRUE(await_record("Home's apps", request("/gallery"), *served));
  ASSERT_TRUE(await_record("Home's launchpad", request("/launchpad"), *served));
  settle();
  picture(3, "home");
  // The window took the theme: Home's background is dark only in dark.
  auto home_background = brightness_at(window, kEmptyContent.x, kEmptyContent.y);
  ASSERT_TRUE(home_background);
  if (dark()) {
    EXPECT_LT(*home_background, 80);
  } else {
    EXPECT_GT(*home_background, 200);
  }

  // Open an app: the folder of all apps, then the forecast's card.
  for (int tries = 0; tries < 3 && !find_record(request("/app-url")); ++tries) {
    click(kAllAppsFolder);
    settle();
    click(kSecondAppCard);
    eventually([&] { return find_record(request("/app-url")).has_value(); }, 20s);
  }
  ASSERT_TRUE(await_record("the app's address", request("/app-url")));
  ASSERT_TRUE(await_record("the app's page in its tab", request("/apps/sales/forecast.html")));
  settle();
  picture(4, "app");
  // An app page that sets no background is drawn on white in either theme, so its default dark
  // text stays readable on a dark shell.
  auto app_background = brightness_at(window, kEmptyContent.x, kEmptyContent.y);
  ASSERT_TRUE(app_background);
  EXPECT_GT(*app_background, 200);

  // Role switch: the role menu's second role; the running server follows it and the page reads
  // Home and the open app's address again.
  for (int tries = 0; tries < 3 && !find_record(tool_run("auth desktop-switch-role")); ++tries) {
    click(kRoleMenu);
    settle();
    click(kSecondRole);
    eventually([&] { return find_record(tool_run("auth desktop-switch-role")).has_value(); }, 20s);
  }
  ASSERT_TRUE(await_record("the role switch", tool_run("auth desktop-switch-role --profile work --role-id 2")));
  ASSERT_TRUE(await_log("the session moved into role 2 from this window"));
  size_t switched = *find_record(tool_run("auth desktop-switch-role"));
  ASSERT_TRUE(await_record("Home read again in the new role", request("/gallery"), switched));
  ASSERT_TRUE(await_record("the app's address asked again", request("/app-url"), switched));
  settle();
  picture(5, "role");

  // Sign out from the profile menu: the tool signs the profile out, the local server ends and the
  // connect screen lists the profiles again.
  for (int tries = 0; tries < 3 && !find_record(tool_run("auth desktop-sign-out")); ++tries) {
    click(kProfileMenu);
    settle();
    click(kSignOut);
    eventually([&] { return find_record(tool_run("auth desktop-sign-out")).has_value(); }, 20s);
  }
  ASSERT_TRUE(await_record("the sign-out", tool_run("auth desktop-sign-out --profile work")));
  ASSERT_TRUE(await_log("disconnected: stopping the local server"));
  size_t signed_out = *find_record(tool_run("auth desktop-sign-out"));
  ASSERT_TRUE(await_record("the connect screen's listing after the sign-out", tool_run("auth list"), signed_out));
  EXPECT_TRUE(eventually([&] { return !alive(server); }, 60s)) << "the local server outlived the sign-out";
  settle();
  picture(6, "signed-out");

  // The whole path, in order. After the role move the page reads the apps and the open app's
  // address at once, so those two may come in either order.
  auto steps = path_steps(records());
  std::string seen;
  for (const auto& step : steps) seen += " [" + step + "]";
  auto move = std::find(steps.begin(), steps.end(), "switch-role 2");
  ASSERT_NE(move, steps.end()) << seen;
  EXPECT_EQ(std::vector<std::string>(steps.begin(), move + 1),
            (std::vector<std::string>{"sign-in", "serve", "gallery", "app-url forecast.html", "switch-role 2"}))
      << seen;
  std::vector<std::string> after_move(move + 1, steps.end());
  ASSERT_FALSE(after_move.empty()) << seen;
  EXPECT_EQ(after_move.back(), "sign-out") << seen;
  EXPECT_EQ(count_of(after_move, "gallery"), 1u) << seen;
  EXPECT_EQ(count_of(after_move, "app-url forecast.html"), 1u) << seen;
  EXPECT_EQ(after_move.size(), 3u) << seen;  // no second server: the running one followed the role
  EXPECT_EQ(count_of(steps, "serve"), 1u) << seen;

  // The server got the moved session's token; the sign-in opened the approval page once.
  bool followed = false;
  for (const auto& record : records()) {
    if (record.value("kind", "") != "token" || record["pid"].get<pid_t>() != server) continue;
    json token = json::parse(record.value("line", ""), nullptr, false);
    if (!token.is_discarded() && token.value("role_id", 0) == 2) followed = true;
  }
  EXPECT_TRUE(followed);
  EXPECT_EQ(read_file(opened_url()), kApprovalPage + "\n");

  ::kill(program.pid(), SIGTERM);
  EXPECT_TRUE(program.wait(90s));
}

INSTANTIATE_TEST_SUITE_P(Themes, ProgramRun, ::testing::Values("light", "dark"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace brevora::testing
