// The real window under Xvfb: the program's page served from its own scheme under its policy, the
// page bridge reaching a recording dispatcher from the main page only (never from a framed app on
// a loopback origin, nor from another window, by the handler or by a byte call), byte calls with
// their headers intact, Ctrl+, bringing "show-settings" to the page, and pictures of the window in
// light and dark for a person to look at.
#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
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
  const bytes = new Uint8Array([0, 1, 2, 255, 10, 13]);
  out.bytes = await shell.invoke('save_app_file', bytes.buffer, { headers: { 'x-brevora-file-name': 'r%C3%A9sum%C3%A9.csv' } });
  out.view = await shell.invoke('save_app_file', bytes.subarray(3, 5), {});
  out.secretOverride = await shell.invoke('save_app_file', new ArrayBuffer(1), { headers: { 'x-brevora-bridge-secret': 'mine' } })
    .then(() => 'taken', (e) => `refused: ${e}`);
  out.blob = await shell.invoke('save_app_file', new Blob(['x'])).catch((e) => `refused: ${e}`);
  await shell.listen('show-settings', (e) => report({ settings: e.payload }));
  document.getElementById('state').textContent = 'bridge answered; listening for show-settings';
  await report(out);
})().catch((e) => report({ error: String(e) }));
)";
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

// Waits a while on the loop without blocking it: for paint before a picture, never for an outcome.
std::function<bool()> after(std::chrono::milliseconds pause) {
  auto until = std::make_shared<std::optional<Clock::time_point>>();
  return [until, pause] {
    if (!*until) *until = Clock::now() + pause;
    return Clock::now() >= **until;
  };
}

WindowSpec main_window(const AppContext& context) {
  const WindowConfig& config = context.main_window();
  WindowSpec spec;
  spec.label = config.label;
  spec.url = config.url;
  spec.title = config.title;
  spec.width = config.width;
  spec.height = config.height;
  spec.min_width = config.min_width;
  spec.min_height = config.min_height;
  return spec;
}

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
  const std::string xdotool = BREVORA_XDOTOOL;
  ASSERT_FALSE(xdotool.empty()) << "xdotool is needed to press keys in the window";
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
      {"Ctrl+, is pressed in the main window",
       [&] {
         std::string xid = std::to_string(run.shell.native_window_id("main"));
         gchar* argv[] = {const_cast<gchar*>(xdotool.c_str()), const_cast<gchar*>("windowfocus"), const_cast<gchar*>("--sync"),
                          const_cast<gchar*>(xid.c_str()), const_cast<gchar*>("key"), const_cast<gchar*>("--clearmodifiers"),
                          const_cast<gchar*>("ctrl+comma"), nullptr};
         return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr) == TRUE;
       }},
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
  // The second window got no bridge: no handler, no relay, and its own byte call was refused.
  ASSERT_EQ(second_title.rfind("second:", 0), 0u);
  json second = json::parse(second_title.substr(7), nullptr, false);
  EXPECT_EQ(second, (json{{"shell", "undefined"}, {"post", "none"}, {"fetch", 403}})) << second_title;
}

// The program's own stored page in the real window, for a person to look at. The page's screens
// need the command surface, which this test does not have: every command is refused.
void picture_the_real_window(bool dark) {
  const AppContext& context = *new AppContext(*build_app_context(embedded_ui_assets()).context);
  WindowRun run(context);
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
      {"the page has drawn", after(std::chrono::milliseconds(2500))},
      {"the picture is taken", [&] { return saved = run.shell.save_window_image("main", picture.string()); }},
  });
  EXPECT_TRUE(saved);
  EXPECT_GT(std::filesystem::exists(picture) ? std::filesystem::file_size(picture) : 0, 10000u) << picture;
  for (const CommandCall& call : run.calls) std::cout << "the page called " << call.command << "\n";
}

TEST(ShellWindow, TheRealWindowInLight) { picture_the_real_window(false); }
TEST(ShellWindow, TheRealWindowInDark) { picture_the_real_window(true); }

}  // namespace
}  // namespace brevora::shell
