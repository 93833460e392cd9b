// The roads a line the tool writes takes to the user: app.log, the Logs view that follows it, and a
// failure's text on the page. Generated secrets go down each, and none comes out the other end.
#include <gtest/gtest.h>

#include "logs/buffer.h"
#include "logs/files.h"
#include "server_state.h"
#include "session/call_failures.h"
#include "session/desktop_calls.h"
#include "session/server_events.h"
#include "tests/secret_forms.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

const std::string kKnown = "tok/KNOWN-0123456789abcdef";

class RedactionRoadsTest : public ::testing::Test {
 protected:
  RedactionRoadsTest() : cli(fake_cli(config.path())) {
    timings.exit_wait = 300ms;
    timings.poll = 20ms;
    timings.sign_in_deadline = 60s;
    timings.call_deadline = 60s;
  }
  CliSessionCalls calls() {
    return CliSessionCalls(gate, [this](const std::string& line) { state->log(line); }, children, &cli, timings);
  }
  void plan(const std::string& subcommand, const json& run_plan) {
    write_scenario(config.path(), {{"auth", {{subcommand, run_plan}}}});
  }
  std::string app_log() { return read_file(config.path() / "logs" / "app.log"); }
  std::string logs_view() {
    tail_logs_once(state->server_log_path(), tail, state->logs());
    std::string view;
    auto page = state->logs().page(std::nullopt, LogSort::stamp, false, std::nullopt, std::nullopt, 100000);
    for (const auto& entry : page.entries) view += entry.message + "\n";
    return view;
  }

  TempDir config;
  ResolvedCli cli;
  DesktopCallTimings timings;
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  std::shared_ptr<DesktopChildren> children = std::make_shared<DesktopChildren>();
  std::shared_ptr<ServerState> state = std::make_shared<ServerState>(gate, config.path() / "logs" / "apps-server.log");
  LogTail tail;
};

std::string failure_text(const CallOutcome<SessionToken>& outcome) {
  if (!std::holds_alternative<DesktopCallFailure>(outcome)) return "(a token)";
  return serialize_call_failure(std::get<DesktopCallFailure>(outcome)).dump();
}

// The tool hands out a token and, in the same run, says it and other secrets on its error output in
// the forms a careless tool would.
TEST_F(RedactionRoadsTest, TheTokenOfThisRunAndSecretsBesideItStayOutOfAppLogAndTheLogsView) {
  const char* said[] = {
      "debug: Bearer\u00a0SEC08gggg",
      "debug: Bearer\u2003SEC08gggg",
      "debug: Bearer\u3000SEC08gggg",
      "debug: Authorization: Bearer \"SEC13llll\"",
      "debug: GET /x?auth=Bearer%20SEC14mmmm",
      "debug: Bearer abcSEC22:u!uuu",
      "debug: next=https%3A%2F%2Fx%2Fcb%3Faccess_token%3DSEC17pppp%26s%3D1",
      "debug: {\"t\":\"tok\\/KNOWN-0123456789abcdef\"}",
  };
  std::string stderr_text;
  for (const char* line : said) stderr_text += std::string(line) + "\n";
  plan("desktop-token",
       {{"stdout", {R"({"access_token":"tok/KNOWN-0123456789abcdef","expires_at":1900000000})"}}, {"stderr", stderr_text}});
  auto outcome = calls().token("work", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<SessionToken>(outcome)) << failure_text(outcome);
  const std::string log = app_log(), view = logs_view();
  for (const char* secret : {"SEC08", "SEC13", "SEC14", "SEC22", ":u!uuu", "SEC17", "KNOWN"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in app.log:\n" << log;
    EXPECT_EQ(view.find(secret), std::string::npos) << secret << " is in the Logs view:\n" << view;
  }
  EXPECT_NE(log.find("desktop-token: debug: {\"t\":\"REDACTED\"}\n"), std::string::npos) << log;
  EXPECT_NE(log.find("desktop-token: debug: GET /x?auth=Bearer%20REDACTED\n"), std::string::npos) << log;
}

// An endless error output is cut at the read limit, here inside the token the run handed out: what
// the cut leaves of the token is not shown.
TEST_F(RedactionRoadsTest, AnErrorOutputCutByTheReadLimitInsideAKnownTokenShowsNoneOfIt) {
  std::string long_line(1048561, 'x');
  plan("desktop-token", {{"stdout", {R"({"access_token":"tok/KNOWN-0123456789abcdef","expires_at":1900000000})"}},
                         {"stderr", long_line + " " + kKnown + " and more\n"}});
  auto outcome = calls().token("work", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<SessionToken>(outcome)) << failure_text(outcome);
  const std::string log = app_log(), view = logs_view();
  EXPECT_NE(log.find("xxxxx"), std::string::npos) << "the line's start is kept";
  for (const char* piece : {"tok/", "KNOWN", "0123"}) {
    EXPECT_EQ(log.find(piece), std::string::npos) << piece << " is in app.log";
    EXPECT_EQ(view.find(piece), std::string::npos) << piece << " is in the Logs view";
  }
}

// Every generated form of a secret, said by a tool whose call then fails: app.log and the Logs view
// hide each, and so does the failure's text whichever line it is made of; ordinary lines stay.
TEST_F(RedactionRoadsTest, GeneratedSecretsStayOutOfEveryRoadAndOrdinaryLinesStayReadable) {
  remember_handed_token(kKnown);
  std::vector<SecretLine> lines = credential_lines();
  for (auto& line : bearer_lines()) lines.push_back(line);
  for (const auto& known : known_token_lines(kKnown)) lines.push_back({known.what, known.line, "KNOWN", ""});
  std::string stderr_text;
  for (const auto& line : lines) stderr_text += line.line + "\n";
  for (const auto& split : split_token_lines(kKnown)) {
    for (const auto& piece : split.lines) stderr_text += piece + "\n";
  }
  for (const auto& line : readable_lines()) stderr_text += line + "\n";
  plan("desktop-token", {{"stdout", json::array()}, {"stderr", stderr_text}, {"exit", 1}});
  auto outcome = calls().token("work", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(outcome));
  const std::string log = app_log(), view = logs_view();
  for (const char* piece : {"KNOWN", "0123456789", "tok/"}) {
    EXPECT_EQ(log.find(piece), std::string::npos) << piece << " is in app.log";
    EXPECT_EQ(view.find(piece), std::string::npos) << piece << " is in the Logs view";
  }
  for (const auto& line : lines) {
    EXPECT_EQ(log.find(line.secret), std::string::npos) << line.what << ": " << line.line;
    EXPECT_EQ(view.find(line.secret), std::string::npos) << line.what << ": " << line.line;
    std::string failure = serialize_call_failure(DesktopCallFailure::failed(cli_error_message("Error: " + line.line))).dump();
    EXPECT_EQ(failure.find(line.secret), std::string::npos) << line.what << ": " << failure;
  }
  for (const auto& line : readable_lines()) {
    EXPECT_NE(log.find("brevora auth desktop-token: " + line + "\n"), std::string::npos) << line;
    EXPECT_NE(view.find(line), std::string::npos) << line;
  }
}

// A sign-in whose tool crashes with a traceback shows the traceback on the page, its secrets hidden.
TEST_F(RedactionRoadsTest, ASignInTracebackReachesThePageWithItsSecretsHidden) {
  const std::string traceback =
      "Traceback (most recent call last):\n"
      "  File \"auth.py\", line 12, in sign_in\n"
      "    post(url, headers={\"Authorization\": \"Basic dXNlcjpTRUMwM3Bhc3M=\", \"X-Api-Key\": \"SEC35kkkk\"})\n"
      "RuntimeError: the server refused refresh_token SEC40aaaa (password=SEC34afaf, Bearer \"SEC13llll\")\n";
  plan("desktop-sign-in", {{"stdout", json::array()}, {"stderr", traceback}, {"exit", 1}});
  auto outcome = calls().sign_in("work", "https://brevora.example", nullptr, nullptr);
  std::string failure = failure_text(outcome);
  EXPECT_NE(failure.find("Traceback"), std::string::npos) << failure;
  const std::string log = app_log();
  for (const char* secret : {"dXNlcjpTRUMwM3Bhc3M=", "SEC35", "SEC40", "SEC34", "SEC13"}) {
    EXPECT_EQ(failure.find(secret), std::string::npos) << secret << " is on the page: " << failure;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in app.log";
  }
}

}  // namespace
}  // namespace brevora::testing
