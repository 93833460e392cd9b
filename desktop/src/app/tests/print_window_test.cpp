// The print window on the real shell under Xvfb: a snapshot page that reloads itself and then
// follows a link elsewhere is printed once and never leaves its address.
#include <gtest/gtest.h>
#include <glib.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "app_config.hpp"
#include "commands/print_app.h"
#include "logs/files.h"
#include "shell/gtk/gtk_shell.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reloads once, then clicks a link that leads elsewhere.
const char* kSnapshot = R"(<!doctype html><title>snapshot</title><a id="away" href="/elsewhere">elsewhere</a>
<script>
if (!sessionStorage.getItem("reloaded")) { sessionStorage.setItem("reloaded", "1"); location.reload(); }
else setTimeout(() => document.getElementById("away").click(), 100);
</script>)";

TEST(PrintWindow, PrintsOnceAcrossReloadsAndStaysOnItsSnapshot) {
  httplib::Server server;
  // Atomic because the handlers count on the server's threads while the timer below reads on the
  // shell's loop.
  std::atomic<int> snapshot_loads{0}, elsewhere_loads{0};
  server.Get("/print-snapshots/app/s1", [&](const httplib::Request&, httplib::Response& res) {
    ++snapshot_loads;
    res.set_content(kSnapshot, "text/html");
  });
  server.Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere_loads;
    res.set_content("<p>elsewhere</p>", "text/html");
  });
  // Binding comes before the thread starts, so the port is known and the address is taken before
  // the page is asked for. listen_after_bind then blocks its thread until stop.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  const AppContext context = *build_app_context(embedded_ui_assets()).context;
  TempDir logs;
  shell::GtkShell shell(context, "com.brevora.desktop.print-tests");
  AsyncRuntime runtime(1, 1);
  auto app = std::make_shared<AppHandle>(AppHandle{shell, runtime, ServerLaunch{}, nullptr});
  auto state = std::make_shared<ServerState>(LaunchGate::create(), server_log_path(logs.path(), logs.path()));
  std::vector<std::string> printed;
  // Stands in for the real print operation: it notes the window's label and reports completion at
  // once, so no dialog or printer is needed.
  shell.replace_print_operation([&](const std::string& label, std::function<void(std::optional<std::string>)> done) {
    printed.push_back(label);
    done(std::nullopt);
  });

  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/print-snapshots/app/s1";
  std::optional<std::string> opened, second;
  Clock::time_point settled_at{};
  // Blocks while the window is open, so the locals captured by reference outlive the callbacks.
  shell.run([&] {
    auto snapshot = check_print_snapshot_url("http://127.0.0.1:" + std::to_string(port), url);
    ASSERT_TRUE(snapshot);
    opened = open_print_window(app, state, snapshot.value(), "Sales");
    // Asked while the first window is still open, so it must be refused with a message and print
    // nothing.
    second = open_print_window(app, state, snapshot.value(), "Sales");
    auto deadline = Clock::now() + std::chrono::seconds(90);
    // GLib takes a plain function pointer, so the step travels as the data pointer. It is on the
    // heap because the timer fires after this callback has returned, and it copies deadline for
    // the same reason.
    g_timeout_add(50, +[](gpointer data) -> gboolean {
      auto& step = *static_cast<std::function<bool()>*>(data);
      return step() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }, new std::function<bool()>([&, deadline] {
      // The link is followed a moment after the reload; a generous pause lets a navigation land.
      if (snapshot_loads >= 2 && settled_at == Clock::time_point{}) settled_at = Clock::now();
      // If the second load is seen at 1.0 s, the link is clicked at about 1.1 s and the window
      // closes just after 4.0 s. A default settled_at means the reload has not come yet.
      bool settled = settled_at != Clock::time_point{} && Clock::now() - settled_at > std::chrono::seconds(3);
      // The deadline closes the window even if the reload never comes, so the test fails on its
      // counts instead of hanging.
      if (settled || Clock::now() > deadline) {
        shell.close_window(kPrintWindow);
        return true;
      }
      return false;
    }));
  });
  // stop must come before join, since the thread stays in its listen call until then.
  server.stop();
  serving.join();
  runtime.shutdown();

  // The message is read only when the check fails, which is when opened holds one.
  EXPECT_FALSE(opened) << *opened;
  EXPECT_EQ(second, std::optional<std::string>("a print window is already open; close it to print again"));
  // The first load and the page's own reload. sessionStorage survives the reload, so the second
  // load clicks the link instead of reloading again.
  EXPECT_EQ(snapshot_loads.load(), 2);
  EXPECT_EQ(elsewhere_loads.load(), 0);
  // Two loads but one entry: the reload must not print again.
  EXPECT_EQ(printed, std::vector<std::string>{"print"});
}

}  // namespace
}  // namespace brevora::testing
