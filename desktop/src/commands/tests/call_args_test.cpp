// The dispatcher's refusals and its short bodies, as the page receives them.
#include <gtest/gtest.h>

#include "commands/tests/commands_fixture.h"
#include "updates/app_updates.h"
#include "updates/download_retry.h"

namespace brevora::testing {
namespace {

// Sends calls through the dispatcher and compares what the page would receive: refusals of bad
// names and arguments, answers of the update commands, and results of commands with short bodies.
// The update tests register an AppUpdates built on a scripted feed and, for installing, a scripted
// host, then walk it through its states by calling commands in order. The other tests leave it
// out, and the update commands then report themselves unavailable. Effects beyond the answer are
// read from the shell log, the recorded server requests and the host's flags.
class DispatcherTest : public CommandsFixture {};

TEST_F(DispatcherTest, RefusesWithTheExactTexts) {
  // A call that carries raw bytes has no keyed arguments, so the required key is reported together
  // with the kind of payload.
  shell::CommandCall bytes;
  bytes.command = "reveal_location";
  bytes.body = std::string("raw");
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // Names match exactly, by case and by space: "disconnect " is unknown, and its trailing space
  // gives the text two spaces before "not found". For basedOn, -1 is an integer out of range and
  // so an invalid value, while 1.5 and "7" are of the wrong type; a string of digits is not
  // converted. A roleId of 0 has the right type and is still refused as an id.
  const std::vector<Case> cases = {
      {"Disconnect", json::object(), "Command Disconnect not found"},
      {"disconnect ", json::object(), "Command disconnect  not found"},
      {"window.close", json::object(), "the desktop shell's window.close is not offered to pages"},
      {"reveal_location", json::object(), "command reveal_location missing required key key"},
      {"reveal_location",
       {{"key", 5}},
       "invalid args `key` for command `reveal_location`: invalid type: integer `5`, expected a string"},
      {"reveal_location",
       {{"key", nullptr}},
       "invalid args `key` for command `reveal_location`: invalid type: null, expected a string"},
      {"save_launchpad",
       {{"basedOn", -1}, {"root", json::array()}},
       "invalid args `basedOn` for command `save_launchpad`: invalid value: integer `-1`, expected a 64-bit "
       "unsigned integer"},
      {"save_launchpad",
       {{"basedOn", 1.5}, {"root", json::array()}},
       "invalid args `basedOn` for command `save_launchpad`: invalid type: floating point `1.5`, expected a 64-bit "
       "unsigned integer"},
      {"save_launchpad",
       {{"basedOn", "7"}, {"root", json::array()}},
       "invalid args `basedOn` for command `save_launchpad`: invalid type: a string, expected a 64-bit unsigned "
       "integer"},
      {"save_launchpad", {{"basedOn", 7}}, "command save_launchpad missing required key root"},
      {"set_local_settings",
       {{"cache", "yes"}},
       "invalid args `cache` for command `set_local_settings`: invalid type: a string, expected a boolean"},
      {"switch_role", json::object(), "command switch_role missing required key roleId"},
      {"switch_role", {{"roleId", 0}}, "invalid args `roleId` for command `switch_role`: no role has that id"},
      {"read_server_log",
       {{"sort", "size"}},
       "invalid args `sort` for command `read_server_log`: unknown variant, expected one of `stamp`, `source`, "
       "`message`"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(failure_text(answer), c.text) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(failure_text(call(bytes)),
            "command reveal_location expected a value for key key but the IPC call used a bytes payload");
  // Nothing of those reached a body: no server request, no stop.
  EXPECT_TRUE(http_records().empty());
  // "Disconnect" and "disconnect " would have stopped the server had the lookup been lenient about
  // case or spaces.
  EXPECT_FALSE(logged("disconnected: stopping the local server"));
}

TEST_F(DispatcherTest, AStateStartUpDidNotRegisterIsNamed) {
  shell::RecordingShell bare;
  // The handle points to a second shell on which no state was registered, while runtime and tool
  // are the fixture's. The handler looks states up through this handle, so the command finds its
  // name but not its `locations`, and settles with a failure.
  auto handle = std::make_shared<AppHandle>(AppHandle{bare, runtime, launch(), &cli});
  bare.set_command_handler(CommandDispatcher(handle).handler());
  shell::CommandCall made;
  made.command = "machine_locations";
  EXPECT_EQ(failure_text(bare.call(made)),
            "state not managed for field `locations` on command `machine_locations`. You must call `.manage()` "
            "before using this command");
}

// A feed that always offers 0.8.0 and delivers it at once.
class OfferingFeed : public UpdateFeed {
 public:
  // The absent notes come out as null in the page's JSON and as None in the refusal texts.
  UpdaterCheck Check() const override { return {CheckResult::available, OfferedUpdate{"0.8.0", std::nullopt, {}}, {}}; }
  UpdaterDownload Download(const OfferedUpdate&,
                           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk)
      const override {
    // Reports 4 of 4 bytes, the length of the "abcd" returned below, so progress and content
    // agree.
    on_chunk(4, 4);
    return {DownloadFailure::none, {}, "abcd"};
  }
};

TEST_F(DispatcherTest, UpdateCommandsAnswerFromTheController) {
  AppUpdatesOptions options;
  options.feed = std::make_shared<OfferingFeed>();
  options.enabled = true;
  options.retry_schedule = download_retry_schedule();
  // Registering succeeds only because the fixture has not managed an AppUpdates itself. It has to
  // happen before the first update command of the test.
  ASSERT_TRUE(shell.states().manage(std::make_shared<AppUpdates>(std::move(options))));
  EXPECT_EQ(call("update_state").value, json({{"state", "idle"}}));
  // The check answers with the state it reached, so the page needs no second call to learn of the
  // offer.
  EXPECT_EQ(call("update_check").value, json({{"state", "available"}, {"version", "0.8.0"}, {"notes", nullptr}}));
  auto downloaded = call("update_download");
  // The download itself answers null; that it worked shows in the "ready" state read next.
  EXPECT_TRUE(downloaded.ok && downloaded.value.is_null()) << failure_text(downloaded);
  EXPECT_EQ(call("update_state").value, json({{"state", "ready"}, {"version", "0.8.0"}, {"notes", nullptr}}));
  // Once the update is ready there is no offer left to download, so a second call is refused and
  // names the current state.
  EXPECT_EQ(failure_text(call("update_download")),
            "no update is offered to download (Ready { version: \"0.8.0\", notes: None })");
}

// An install side whose teardown always fails, as when the local server cannot be stopped.
class FailingHost : public InstallHost {
 public:
  // The first step of an install fails, so the controller has to take its way back without
  // restarting.
  Done tear_down_for_install() override { return fail("Brevora could not stop what it runs (x); nothing was installed"); }
  Done install_update(const OfferedUpdate&, const std::string&) override { return {}; }
  void restart_into_new_version() override { restarted = true; }
  void reopen_after_failed_install() override { reopened = true; }
  // Tell the test afterwards which way the controller took: restarted into the new version, or
  // reopened after a failure.
  bool restarted = false, reopened = false;
};

TEST_F(DispatcherTest, UpdateInstallRefusesUntilReadyAndAnswersNullAfterAFailedInstall) {
  auto host = std::make_shared<FailingHost>();
  AppUpdatesOptions options;
  options.feed = std::make_shared<OfferingFeed>();
  options.enabled = true;
  options.retry_schedule = download_retry_schedule();
  // The test keeps its own pointer to the host, so the flags can still be read after the options
  // are moved into the controller.
  options.host = host;
  ASSERT_TRUE(shell.states().manage(std::make_shared<AppUpdates>(std::move(options))));
  EXPECT_EQ(failure_text(call("update_install")), "no update is ready to install (Idle)");
  call("update_check");
  // An offer alone is not enough: install is refused when idle and when available, and is accepted
  // after the download.
  EXPECT_EQ(failure_text(call("update_install")),
            "no update is ready to install (Available { version: \"0.8.0\", notes: None })");
  call("update_download");
  auto installed = call("update_install");
  // A failed install does not fail the call. It answers null, and the page finds the reason in the
  // "failed" state.
  EXPECT_TRUE(installed.ok && installed.value.is_null()) << failure_text(installed);
  EXPECT_TRUE(host->reopened);
  EXPECT_FALSE(host->restarted);
  // The failed state keeps the offered version, names the stage and repeats the host's text
  // unchanged.
  EXPECT_EQ(call("update_state").value, json({{"state", "failed"},
                                             {"version", "0.8.0"},
                                             {"reason", "Brevora could not stop what it runs (x); nothing was installed"},
                                             {"stage", "install"}}));
}

TEST_F(DispatcherTest, ShortBodiesAnswerAndLog) {
  // Additional keys are ignored.
  auto disconnected = call("disconnect", {{"extra", true}});
  EXPECT_TRUE(disconnected.ok);
  EXPECT_TRUE(disconnected.value.is_null());
  EXPECT_TRUE(logged("disconnected: stopping the local server"));

  EXPECT_TRUE(call("record_app_log", {{"message", "from the page"}}).ok);
  EXPECT_TRUE(logged("from the page"));

  const json unavailable = {{"state", "unavailable"}, {"reason", "dev_build"}};
  // No AppUpdates is registered in this test. The update commands answer "unavailable" for that,
  // instead of the missing-state failure that machine_locations gives.
  EXPECT_EQ(call("update_state").value, unavailable);
  EXPECT_EQ(call("update_check").value, unavailable);
  EXPECT_EQ(failure_text(call("update_download")),
            "no update is offered to download (Unavailable { reason: DevBuild })");
  EXPECT_EQ(failure_text(call("update_install")), "no update is ready to install (Unavailable { reason: DevBuild })");

  EXPECT_EQ(failure_text(call("open_sign_in_page")), "no sign-in is waiting for approval");
  // Cancelling succeeds with no sign-in waiting, whereas opening its page fails.
  EXPECT_TRUE(call("cancel_sign_in").ok);
  EXPECT_TRUE(call("note_sessions_seen").ok);
  EXPECT_EQ(call("sessions_written").value, false);

  auto page = call("read_server_log", {{"search", "from the page"}, {"limit", 10}});
  // Stops the test on a failure, whose value would be a text and not the object indexed below.
  ASSERT_TRUE(page.ok) << failure_text(page);
  EXPECT_EQ(page.value["directory"], state->log_directory().string());
  EXPECT_TRUE(page.value["entries"].is_array());

  // The session commands settle with the session layer's values.
  EXPECT_EQ(call("begin_sign_in", {{"name", "work"}, {"endpoint", "https://ann:pw@brevora.example"}}).value,
            json({{"reason", "failed"}, {"message", "a sign-in's endpoint may not carry a user name or password"}}));
  EXPECT_EQ(failure_text(call("sign_out")), "this window is not signed in with the browser");
  // A roleId of 3 passes the check that refuses 0, so the answer comes from the missing connection
  // and not from the argument.
  EXPECT_EQ(call("switch_role", {{"roleId", 3}}).value,
            json({{"reason", "failed"}, {"message", "this window is not connected; connect again first"}}));

  // Arguments in order, but no server is running, so the print command fails at that point.
  EXPECT_EQ(failure_text(call("print_app", {{"url", "http://127.0.0.1:1/print-snapshots/a/b"}, {"title", "t"}})),
            "server not started");
  EXPECT_TRUE(is_command_name("list_roles"));
  EXPECT_FALSE(is_command_name("event.listen"));
}

}  // namespace
}  // namespace brevora::testing
