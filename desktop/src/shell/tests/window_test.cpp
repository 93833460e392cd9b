// The real window under Xvfb: the program's page served from its own scheme under its policy, the
// page bridge reaching a recording dispatcher from the main page only (never from a framed app on
// a loopback origin, nor from another window, by the handler or by a byte call), the program's
// page never shown in an app's frame, byte calls with their headers intact, Ctrl+, bringing
// "show-settings" to the page, and pictures of the window in light and dark for a person to look at.
#include <gtest/gtest.h>
#include <httplib.h>
// After httplib: the X11 headers define names (Success) that it uses.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "test_page.h"

namespace brevora::shell {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The framed app: it tries every road to the shell it can see and reports to its own server.
const char* kFramedApp = R"(<!doctype html><meta charset="utf-8"><title>framed app</title>
<script>
(async () => {
  const out = {};
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brevoraShell;
  out.handler = !!port;
  try { port.postMessage(JSON.stringify({ id: 1, command: 'echo', args: { from: 'frame' } })); out.posted = 'sent'; }
  catch (e) { out.posted = 'refused'; }
  out.ownShell = typeof window.brevoraShell;
  try { out.topShell = typeof top.brevoraShell; } catch (e) { out.topShell = 'blocked'; }
  try {
    top.document.dispatchEvent(new CustomEvent('brevora-shell:call', { detail: JSON.stringify({ id: 2, command: 'echo', args: { from: 'frame' } }) }));
    out.dispatched = 'sent';
  } catch (e) { out.dispatched = 'blocked'; }
  for (const mode of ['no-cors', 'cors']) {
    try {
      await fetch('brevora://app/.bridge/echo', { method: 'POST', mode, body: new Uint8Array([1, 2, 3]).buffer,
                                                  headers: { 'x-brevora-bridge-secret': 'guess' } });
      out[mode] = 'sent';
    } catch (e) { out[mode] = 'failed'; }
  }
  // The program's own page in a frame of the app's: it must never show. A shown page fires the
  // frame's load (its own script cannot run here: the sandbox leaves it no origin to load from).
  out.framedPage = await new Promise((resolve) => {
    setTimeout(() => resolve('not shown'), 3000);
    const inner = document.createElement('iframe');
    inner.onload = () => resolve('shown');
    inner.src = 'brevora://app/framed.html';
    document.body.append(inner);
  });
  await fetch('/done', { method: 'POST', body: JSON.stringify(out) });
})();
</script><p>framed app</p>)";

std::map<std::string, std::string> test_page_files(int frame_port) {
  std::map<std::string, std::string> files;
  files["/index.html"] = R"(<!doctype html><html><head><meta charset="utf-8"><title>Shell test page</title>
<script>window.__admitted = true;</script>
<script>window.__unadmitted = true; /* NOT-ADMITTED */</script>
<script type="module" src="/main.js"></script>
<style>body { font: 15px sans-serif; margin: 24px; } @media (prefers-color-scheme: dark) { body { background: #1d2026; color: #e8e8e8; } }
iframe { width: 420px; height: 90px; border: 1px solid #888; }</style></head>
<body><h1>Shell test page</h1><p id="state">starting</p>
<iframe sandbox="allow-scripts" src="http://127.0.0.1:)" + std::to_string(frame_port) + R"(/app.html"></iframe></body></html>)";
  files["/main.js"] = R"(const shell = window.brevoraShell;
const report = (what) => shell.invoke('report', what);
(async () => {
  const out = { admitted: window.__admitted === true, unadmitted: window.__unadmitted === true,
                plugins: Object.keys(shell.plugins) };
  out.version = await shell.version();
  out.echo = await shell.invoke('echo', { text: 'h\u00e9llo', n: 3 });
  out.refused = await shell.invoke('dialog.open', {}).catch((e) => `refused: ${e}`);
  out.badArgs = await shell.invoke('echo', 5).catch((e) => `refused: ${e}`);
  const bytes = new Uint8Array([0, 1, 2, 255, 10, 13]);
  out.bytes = await shell.invoke('save_app_file', bytes.buffer, { headers: { 'x-brevora-file-name': 'r%C3%A9sum%C3%A9.csv' } });
  out.view = await shell.invoke('save_app_file', bytes.subarray(3, 5), {});
  out.secretOverride = await shell.invoke('save_app_file', new ArrayBuffer(1), { headers: { 'x-brevora-bridge-secret': 'mine' } })
    .then(() => 'taken', (e) => `refused: ${e}`);
  out.blob = await shell.invoke('save_app_file', new Blob(['x'])).catch((e) => `refused: ${e}`);
  await shell.listen('show-settings', (e) => report({ settings: e.payload, inner: [window.innerWidth, window.innerHeight] }));
  document.getElementById('state').textContent = 'bridge answered; listening for show-settings';
  await report(out);
})().catch((e) => report({ error: String(e) }));
)";
  files["/framed.html"] = R"(<!doctype html><meta charset="utf-8"><title>framed</title><p>the program's page</p>)";
  files["/second.html"] = R"(<!doctype html><meta charset="utf-8"><title>second</title><script type="module" src="/second.js"></script>)";
  files["/second.js"] = R"(const out = { shell: typeof window.brevoraShell };
try { window.webkit.messageHandlers.brevoraShell.postMessage('{"id":1,"command":"echo","args":{"from":"second"}}'); out.post = 'sent'; }
catch (e) { out.post = 'none'; }
document.dispatchEvent(new CustomEvent('brevora-shell:call', { detail: '{"id":2,"command":"echo","args":{"from":"second"}}' }));
fetch('/.bridge/echo', { method: 'POST', body: new ArrayBuffer(2), headers: { 'x-brevora-bridge-secret': 'guess' } })
  .then((r) => r.status, () => 'failed')
  .then((status) => { out.fetch = status; document.title = 'second:' + JSON.stringify(out); });
)";
  return files;
}

// A shell with a recording dispatcher, driven through steps polled on its own loop.
class WindowRun {
 public:
  using Step = std::pair<std::string, std::function<bool()>>;

  explicit WindowRun(const AppContext& context) : shell(context, "com.brevora.desktop.tests") {
    shell.set_command_handler([this](CommandCall call, Reply reply) {
      calls.push_back(call);
      if (call.command == "report") {
        reports.push_back(call.args);
        reply(CommandResult::success(nullptr));
      } else if (call.command == "echo") {
        reply(CommandResult::success(call.args));
      } else if (call.command == "save_app_file") {
        json headers = json::object();
        for (const auto& [name, value] : call.headers) headers[name] = value;
        std::vector<int> bytes(call.body->begin(), call.body->end());
        for (int& b : bytes) b &= 0xff;
        reply(CommandResult::success({{"bytes", bytes}, {"headers", headers}}));
      } else if (auto scripted = answers.find(call.command); scripted != answers.end()) {
        reply(scripted->second);
      } else {
        reply(CommandResult::failure(call.command + " is not answered in this test"));
      }
    });
  }

  // Each step is polled until it holds; the run fails at the first step not done within `limit`.
  void run(std::vector<Step> steps, std::chrono::seconds limit = std::chrono::seconds(120)) {
    steps_ = std::move(steps);
    deadline_ = Clock::now() + limit;
    // The first step runs inside the set-up hook: the application ends when it has no window.
    shell.run([this] {
      if (poll(this) == G_SOURCE_CONTINUE) g_timeout_add(50, &WindowRun::poll, this);
    });
    EXPECT_EQ(next_, steps_.size()) << "stopped at: " << (next_ < steps_.size() ? steps_[next_].first : "");
  }

  const json* report_with(const std::string& key) const {
    for (const json& r : reports) {
      if (r.contains(key)) return &r;
    }
    return nullptr;
  }

  GtkShell shell;
  // Answers of the program's commands, as the test scripts them.
  std::map<std::string, CommandResult> answers;
  std::vector<CommandCall> calls;
  std::vector<json> reports;

 private:
  static gboolean poll(gpointer data) {
    auto* self = static_cast<WindowRun*>(data);
    while (self->next_ < self->steps_.size() && self->steps_[self->next_].second()) ++self->next_;
    if (self->next_ == self->steps_.size() || Clock::now() > self->deadline_) {
      self->shell.quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  Clock::time_point deadline_;
};

// Presses keys in an X window the way a person would, without waiting for the outcome.
bool press(unsigned long xid, const char* keys) {
  static const std::string xdotool = BREVORA_XDOTOOL;
  if (xdotool.empty() || xid == 0) return false;
  std::string window = std::to_string(xid);
  gchar* argv[] = {const_cast<gchar*>(xdotool.c_str()), const_cast<gchar*>("windowfocus"), const_cast<gchar*>("--sync"),
                   const_cast<gchar*>(window.c_str()),   const_cast<gchar*>("key"),         const_cast<gchar*>("--clearmodifiers"),
                   const_cast<gchar*>(keys),              nullptr};
  return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr) == TRUE;
}

// Waits a while on the loop without blocking it: for paint before a picture, never for an outcome.
std::function<bool()> after(std::chrono::milliseconds pause) {
  auto until = std::make_shared<std::optional<Clock::time_point>>();
  return [until, pause] {
    if (!*until) *until = Clock::now() + pause;
    return Clock::now() >= **until;
  };
}

WindowSpec main_window(const AppContext& context) { return window_spec_of(context.main_window()); }

std::filesystem::path artefacts() {
  std::filesystem::path dir(BREVORA_SHELL_ARTEFACTS);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(ShellWindow, TheBridgeReachesTheDispatcherFromTheMainPageOnly) {
  httplib::Server frame_server;
  std::mutex frame_mutex;
  std::optional<json> frame_report;
  frame_server.Get("/app.html", [](const httplib::Request&, httplib::Response& res) { res.set_content(kFramedApp, "text/html"); });
  frame_server.Post("/done", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    frame_report = json::parse(req.body, nullptr, false);
    res.set_content("ok", "text/plain");
  });
  int port = frame_server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { frame_server.listen_after_bind(); });

  testing::TestPage page(test_page_files(port), "NOT-ADMITTED");
  WindowRun run(page.context());
  ASSERT_FALSE(std::string(BREVORA_XDOTOOL).empty()) << "xdotool is needed to press keys in the window";
  bool main_created = false;
  std::optional<std::string> second_error;
  std::string second_title;

  run.run({
      {"the main window opens",
       [&] {
         Menu menu = run.shell.default_menu();
         menu[0].entries.insert(menu[0].entries.begin(), {{MenuEntry::Kind::item, "settings", "Settings…", "CmdOrCtrl+,"},
                                                          {MenuEntry::Kind::separator, "", "", ""}});
         run.shell.set_menu(menu, [&](const std::string& id) {
           if (id == "settings") run.shell.emit("show-settings", nullptr);
         });
         main_created = !run.shell.create_window(main_window(page.context()));
         return true;
       }},
      {"the main page reports", [&] { return run.report_with("version") != nullptr; }},
      {"the framed app reports",
       [&] {
         std::lock_guard<std::mutex> lock(frame_mutex);
         return frame_report.has_value();
       }},
      {"a second window opens on the program's own page",
       [&] {
         WindowSpec second;
         second.label = "print";
         second.url = "second.html";
         second.title = "second";
         second_error = run.shell.create_window(second);
         return true;
       }},
      {"the second window's page has tried",
       [&] {
         second_title = run.shell.page_title("print");
         return second_title.rfind("second:", 0) == 0;
       }},
      {"Ctrl+, is pressed in the main window", [&] { return press(run.shell.native_window_id("main"), "ctrl+comma"); }},
      {"the page hears show-settings", [&] { return run.report_with("settings") != nullptr; }},
  });
  frame_server.stop();
  serving.join();

  ASSERT_TRUE(main_created);
  EXPECT_EQ(second_error, std::nullopt);
  const json* main = run.report_with("version");
  ASSERT_NE(main, nullptr);
  // The policy admits the hashed inline script and refuses the other.
  EXPECT_EQ(main->at("admitted"), true);
  EXPECT_EQ(main->at("unadmitted"), false);
  EXPECT_EQ(main->at("plugins"), json::array({"dialog", "opener", "updater"}));
  EXPECT_EQ(main->at("version"), "0.7.1");
  EXPECT_EQ(main->at("echo"), (json{{"text", "h\xc3\xa9llo"}, {"n", 3}}));
  EXPECT_EQ(main->at("refused"), "refused: dialog.open not allowed");
  EXPECT_EQ(main->at("badArgs"), "refused: the arguments of echo are not an object");
  EXPECT_EQ(main->at("bytes"), (json{{"bytes", {0, 1, 2, 255, 10, 13}},
                                     {"headers", {{"x-brevora-file-name", "r%C3%A9sum%C3%A9.csv"}}}}))
      << main->dump();
  EXPECT_EQ(main->at("view").at("bytes"), json::array({255, 10}));
  EXPECT_EQ(main->at("secretOverride"), "taken");
  EXPECT_EQ(main->at("blob").get<std::string>().rfind("refused: a byte call takes an ArrayBuffer, not a Blob", 0), 0u)
      << main->at("blob");
  const json* settings = run.report_with("settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->at("settings").is_null());
  // The size asked for is the page's own area, below the menu bar.
  EXPECT_EQ(settings->at("inner"), json::array({1180, 800}));

  // Nothing from the frame or the second window reached the dispatcher.
  for (const CommandCall& call : run.calls) {
    EXPECT_EQ(call.window, "main") << call.command;
    EXPECT_EQ(call.origin, "brevora://app") << call.command;
    EXPECT_FALSE(call.args.contains("from")) << call.args;
    if (call.body) EXPECT_NE(*call.body, std::string("\1\2\3")) << "a framed app's byte call was taken";
  }
  ASSERT_TRUE(frame_report.has_value());
  EXPECT_EQ(frame_report->at("handler"), false) << frame_report->dump();
  EXPECT_EQ(frame_report->at("ownShell"), "undefined");
  EXPECT_NE(frame_report->at("topShell"), "object");
  EXPECT_EQ(frame_report->at("dispatched"), "blocked");
  EXPECT_EQ(frame_report->at("framedPage"), "not shown");
  // The second window got no bridge: no handler, no relay, and its own byte call was refused.
  ASSERT_EQ(second_title.rfind("second:", 0), 0u);
  json second = json::parse(second_title.substr(7), nullptr, false);
  EXPECT_EQ(second, (json{{"shell", "undefined"}, {"post", "none"}, {"fetch", 403}})) << second_title;
}

// A shown dialog of the kind asked for, as the person sees it on screen; none while there is none.
GtkWidget* shown_dialog(GType type, const char* title = nullptr) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(widget, type) || !gtk_widget_get_mapped(widget)) continue;
    const char* shown = gtk_window_get_title(GTK_WINDOW(widget));
    if (title && (!shown || std::string(shown) != title)) continue;
    found = widget;
  }
  g_list_free(toplevels);
  return found;
}

unsigned long xid_of(GtkWidget* widget) {
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  return window ? gdk_x11_window_get_xid(window) : 0;
}

TEST(ShellWindow, TheSaveDialogAsksBeforeReplacingAFile) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("brevora-save-dialog-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path existing = folder / "report.csv";
  { std::ofstream(existing) << "kept\n"; }

  testing::TestPage page({{"/index.html", "<!doctype html><title>t</title><p>save dialog test</p>"}}, "");
  WindowRun run(page.context());
  FileDialog dialog;
  dialog.title = "Save test";
  dialog.default_path = existing.string();
  dialog.filters = {{"CSV", {"csv"}}};
  std::vector<std::optional<std::string>> answers;
  auto ask = [&] { run.shell.pick_file_to_save(dialog, [&](std::optional<std::string> path) { answers.push_back(path); }); };
  const GType chooser = GTK_TYPE_FILE_CHOOSER_DIALOG, question = GTK_TYPE_MESSAGE_DIALOG;
  GtkWidget* asked = nullptr;
  // A key pressed while a dialog is still coming up can be lost: it is pressed again, every few
  // seconds (a busy machine can take a second to bring up what the key asked for), in the window
  // `target` finds until `done` holds.
  Clock::time_point last_press;
  auto keep_pressing = [&](std::function<GtkWidget*()> target, const char* keys, std::function<bool()> done) {
    if (done()) return true;
    if (Clock::now() - last_press > std::chrono::seconds(5) && press(xid_of(target()), keys)) last_press = Clock::now();
    return false;
  };
  auto the_chooser = [&] { return shown_dialog(chooser, "Save test"); };
  auto the_question = [&] { return shown_dialog(question); };
  auto question_shown = [&] { return (asked = the_question()) != nullptr; };

  run.run({
      {"a window opens", [&] { return !run.shell.create_window(main_window(page.context())); }},
      {"the save dialog is asked for", [&] { return ask(), true; }},
      {"Save is pressed on the existing file's name: the dialog asks before replacing it",
       [&] { return keep_pressing(the_chooser, "Return", question_shown); }},
      {"the question is declined", [&] { return keep_pressing(the_question, "Escape", [&] { return !the_question(); }); }},
      {"the save dialog is cancelled", [&] { return keep_pressing(the_chooser, "Escape", [&] { return answers.size() == 1; }); }},
      {"the save dialog is asked for again", [&] { return ask(), true; }},
      {"Save is pressed again: the question comes again", [&] { return keep_pressing(the_chooser, "Return", question_shown); }},
      {"replacing is confirmed", [&] { return keep_pressing(the_question, "Return", [&] { return answers.size() == 2; }); }},
  });
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_EQ(answers[1], existing.string());
  // The dialog only chooses: the file is written by whoever asked.
  std::ifstream kept(existing);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept\n");
  fs::remove_all(folder);
}

// The program's own stored page in the real window, for a person to look at: the connect screen
// a person sees when their profile's sign-in is gone, answered as the program would.
void picture_the_real_window(bool dark) {
  const AppContext& context = *new AppContext(*build_app_context(embedded_ui_assets()).context);
  WindowRun run(context);
  run.answers = {
      {"start_server", CommandResult::failure({{"reason", "needs_sign_in"}})},
      {"list_profiles", CommandResult::success(json::array({{{"name", "work"},
                                                             {"endpoint", "https://brevora.example"},
                                                             {"token_store", "session"},
                                                             {"default", true},
                                                             {"terminal_signed_in", false}}}))},
      {"update_state", CommandResult::success({{"state", "idle"}})},
  };
  run.shell.prefer_dark(dark);
  bool loaded = false;
  const std::filesystem::path picture = artefacts() / (dark ? "main-window-dark.png" : "main-window-light.png");
  std::filesystem::remove(picture);
  bool saved = false;
  run.run({
      {"the main window opens",
       [&] {
         WindowSpec spec = main_window(context);
         spec.on_page_loaded = [&](const PageLoad&) { loaded = true; };
         run.shell.set_menu(run.shell.default_menu(), [](const std::string&) {});
         return !run.shell.create_window(spec);
       }},
      {"the page has loaded", [&] { return loaded; }},
      // A busy machine can take seconds to paint: the picture is taken again until the page is in
      // it (a window showing only its menu bar compresses to a few kilobytes).
      {"the page is in the picture",
       [&] {
         saved = run.shell.save_window_image("main", picture.string());
         return saved && std::filesystem::file_size(picture) > 10000;
       }},
      {"the page has settled", after(std::chrono::milliseconds(1000))},
      {"the picture is taken", [&] { return saved = run.shell.save_window_image("main", picture.string()); }},
  });
  EXPECT_TRUE(saved);
  for (const CommandCall& call : run.calls) std::cout << "the page called " << call.command << "\n";
}

TEST(ShellWindow, TheRealWindowInLight) { picture_the_real_window(false); }
TEST(ShellWindow, TheRealWindowInDark) { picture_the_real_window(true); }

}  // namespace
}  // namespace brevora::shell
