// Printing an app: which addresses count as a print snapshot of the running server, and the one
// print window that prints its page once.
#include <gtest/gtest.h>

#include "commands/print_app.h"
#include "commands/tests/commands_fixture.h"

namespace brevora::testing {
namespace {

// Spelled as UTF-8 bytes, so the expected titles do not depend on how the compiler reads the
// source file.
const std::string kEmDash = "\xE2\x80\x94";

TEST(PrintSnapshotUrl, OnlyASnapshotPathOfThisServersOriginIsAccepted) {
  const std::string base = "http://127.0.0.1:4567";
  struct Case {
    std::string url;
    bool accepted;
  };
  // The origin must match in scheme, host and port, so localhost is refused although it usually
  // names the same machine. The path must be exactly three non-empty segments, as in
  // print-snapshots, app, s1. A bare ? or # is refused even with nothing after it.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4567/print-snapshots/app/s1", true},
      {"http://127.0.0.1:4567/print-snapshots/app/s1/", false},  // four segments, the last empty
      {"http://127.0.0.1:4568/print-snapshots/app/s1", false},
      {"http://localhost:4567/print-snapshots/app/s1", false},
      {"https://127.0.0.1:4567/print-snapshots/app/s1", false},
      {"http://127.0.0.1:4567/print-snapshots/app/s1?page=1", false},
      {"http://127.0.0.1:4567/print-snapshots/app/s1?", false},
      {"http://127.0.0.1:4567/print-snapshots/app/s1#", false},
      {"http://127.0.0.1:4567/print-snapshots/app/s1#top", false},
      {"http://127.0.0.1:4567/print-snapshots/app", false},
      {"http://127.0.0.1:4567/apps/print-snapshots/s1", false},
      {"http://127.0.0.1:4567/print-snapshots//s1", false},
      {"http://user@127.0.0.1:4567/print-snapshots/app/s1", false},
      {"file:///print-snapshots/app/s1", false},
      {"data:text/html,<p>x</p>", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto checked = check_print_snapshot_url(base, c.url);
    EXPECT_EQ(checked.ok(), c.accepted) << c.url;
    if (!checked) EXPECT_EQ(checked.error(), "refused to print " + c.url + ": not a print snapshot of this server");
  }
  // A base that does not parse accepts nothing, not even a well-formed snapshot address.
  EXPECT_FALSE(check_print_snapshot_url("not a base", "http://127.0.0.1:4567/print-snapshots/app/s1"));
}

class PrintApp : public CommandsFixture {
 protected:
  // Usable only once a server is running, since state->info() is empty before that.
  std::string snapshot_url() { return state->info()->base_url + "/print-snapshots/app/s1"; }
  shell::CommandResult print(const std::string& url, const std::string& title = "Sales") {
    return call("print_app", {{"url", url}, {"title", title}});
  }
};

TEST_F(PrintApp, WithoutARunningServerRefusesBeforeLookingAtTheUrl) {
  // This address would be refused on its own account too, so getting the server's message shows
  // which check comes first.
  EXPECT_EQ(failure_text(print("not a url")), "server not started");
  EXPECT_EQ(shell_log().find("refused to print"), std::string::npos);
}

TEST_F(PrintApp, OpensOneWindowThatPrintsOnceAndStaysOnItsSnapshot) {
  auto server = start_and_install();
  ASSERT_TRUE(server);
  std::string url = snapshot_url();
  auto opened = print(url);
  ASSERT_TRUE(opened.ok) << failure_text(opened);
  // Success carries no value; the page learns only that the window was opened.
  EXPECT_TRUE(opened.value.is_null());

  auto windows = shell.windows_created();
  ASSERT_EQ(windows.size(), 1u);
  const shell::WindowSpec& window = windows[0];
  EXPECT_EQ(window.label, "print");
  EXPECT_EQ(window.url, url);
  EXPECT_EQ(window.title, "Print " + kEmDash + " Sales");
  EXPECT_EQ(window.width, 860);
  EXPECT_EQ(window.height, 1000);
  ASSERT_TRUE(window.allow_navigation);
  EXPECT_TRUE(window.allow_navigation(url));
  // The window may load its own address and no variation of it: even an added query is turned
  // away.
  EXPECT_FALSE(window.allow_navigation(url + "?again"));
  EXPECT_FALSE(window.allow_navigation("https://elsewhere.example/"));

  // Loads after the first (reloads, a page that navigates itself) never print again.
  shell.finish_load("print");
  shell.finish_load("print");
  shell.finish_load("print");
  EXPECT_EQ(shell.printed(), std::vector<std::string>{"print"});

  // A second call while the window is open focuses it and opens nothing.
  const std::string already = "a print window is already open; close it to print again";
  // The fixed label "print" stands for the one window allowed, and it stays taken until that
  // window is closed.
  EXPECT_EQ(failure_text(print(url)), already);
  EXPECT_EQ(shell.focused(), std::vector<std::string>{"print"});
  EXPECT_EQ(shell.windows_created().size(), 1u);
  EXPECT_TRUE(logged(already));

  // Closed, the next print opens a window of its own with its own flag; a failed print is logged.
  shell.close_window("print");
  // Set before the load finishes, because finishing the load is what triggers the print.
  shell.fail_next_print("no printer");
  ASSERT_TRUE(print(url, "").ok);
  // An empty title is not replaced, so the space after the dash stays at the end.
  EXPECT_EQ(shell.windows_created().back().title, "Print " + kEmDash + " ");
  shell.finish_load("print");
  // One print from each window: the shell records the second attempt although it fails.
  EXPECT_EQ(shell.printed().size(), 2u);
  // Polled, since the failure may be logged after finish_load() has returned. The command itself
  // had already succeeded, so the log is where this failure shows.
  EXPECT_TRUE(eventually([&] { return logged("could not print an app: no printer"); }));
}

TEST_F(PrintApp, ARefusedAddressIsLoggedAndOpensNothing) {
  auto server = start_and_install();
  ASSERT_TRUE(server);
  // The added slash makes a fourth, empty segment, so an otherwise valid address of the right
  // server is refused.
  std::string url = snapshot_url() + "/";
  std::string refusal = "refused to print " + url + ": not a print snapshot of this server";
  EXPECT_EQ(failure_text(print(url)), refusal);
  EXPECT_TRUE(logged(refusal));
  EXPECT_TRUE(shell.windows_created().empty());
}

}  // namespace
}  // namespace brevora::testing
