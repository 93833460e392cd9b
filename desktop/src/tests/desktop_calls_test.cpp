#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logs/buffer.h"
#include "logs/files.h"
#include "server_state.h"
#include "session/call_failures.h"
#include "session/desktop_calls.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

using Kind = DesktopCallFailure::Kind;

const std::string kToken = R"({"access_token":"call-token","expires_at":1700000000})";

struct CollectedLines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  }
};

class DesktopCallsTest : public ::testing::Test {
 protected:
  DesktopCallsTest() : cli(fake_cli(config.path())) {
    timings.exit_wait = 300ms;
    timings.poll = 20ms;
    timings.sign_in_deadline = 60s;  // a test that goes wrong fails instead of waiting 15 minutes
    timings.call_deadline = 60s;
  }
  CliSessionCalls calls() { return CliSessionCalls(gate, log.sink(), children, &cli, timings); }
  void plan(const std::string& subcommand, const json& run_plan) {
    write_scenario(config.path(), {{"auth", {{subcommand, run_plan}}}});
  }
  std::vector<pid_t> tree() {
    std::vector<pid_t> pids;
    for (const auto& record : read_records(config.path(), "auth")) pids.push_back(record["pid"].get<pid_t>());
    for (const auto& record : read_records(config.path(), "tree")) {
      for (const auto& pid : record["pids"]) pids.push_back(pid.get<pid_t>());
    }
    return pids;
  }
  bool all_gone() {
    auto pids = tree();
    return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return process_gone(pid); });
  }

  TempDir config;
  ResolvedCli cli;
  DesktopCallTimings timings;
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  std::shared_ptr<DesktopChildren> children = std::make_shared<DesktopChildren>();
  CollectedLines log;
};

std::string describe(const CallOutcome<SessionToken>& outcome) {
  if (auto* token = std::get_if<SessionToken>(&outcome)) return "token " + token->access_token;
  const auto& failure = std::get<DesktopCallFailure>(outcome);
  return "failure " + std::to_string(static_cast<int>(failure.kind)) + " " + failure.user_text();
}

TEST_F(DesktopCallsTest, EachTokenCallGivesATokenOrItsFailure) {
  struct Case {
    json plan;
    std::string expected;
  };
  const Case cases[] = {
      {{{"stdout", {R"({"error":"denied"})", kToken}}}, "token call-token"},
      {{{"stdout", {R"({"error":"denied"})"}}, {"stderr", "Error: something else\n"}},
       "failure 0 the sign-in was declined"},
      {{{"stdout", {R"({"error":"no_such_code"})"}}, {"stderr", "warming up\nError:   it broke  \n"}},
       "failure 10 it broke"},
      {json::object({{"stdout", json::array()}}), "failure 10 brevora auth desktop-token gave no answer"},
      {{{"stdout", {json{{"hex", "ff fe 0a"}}, kToken}}}, "token call-token"},
      {{{"stdout", {R"({"error":"expired","access_token":"x","expires_at":1})"}}}, "failure 1 the sign-in code expired"},
      {{{"stdout", {kToken, R"({"error":"denied"})"}}}, "token call-token"},
      // An expiry past what the clock can hold is said, not lost in "gave no answer".
      {{{"stdout", {R"({"access_token":"late-token","expires_at":1e10})"}}},
       "failure 10 the tool's token expires later than this computer's clock can tell"},
      // A line past the limit is dropped whole; the lines after it are still read.
      {{{"stdout", {std::string(3u << 20, '['), kToken}}}, "token call-token"},
      {{{"stdout", json::array()}, {"stderr", "Error: Bearer not-for-the-log-42 was refused\n"}},
       "failure 10 Bearer REDACTED was refused"},
  };
  auto runner = calls();
  for (const auto& c : cases) {
    plan("desktop-token", c.plan);
    EXPECT_EQ(describe(runner.token("work", false, nullptr)), c.expected) << c.plan.dump();
  }
  auto records = read_records(config.path(), "auth");
  ASSERT_FALSE(records.empty());
  std::vector<std::string> expected_args = {"auth", "desktop-token", "--profile", "work"};
  EXPECT_EQ(records[0]["argv"].get<std::vector<std::string>>(), expected_args);

  plan("desktop-switch-role", json::object());
  auto switched = runner.switch_role("work", 7);
  ASSERT_TRUE(std::holds_alternative<SessionToken>(switched)) << describe(switched);
  EXPECT_EQ(std::get<SessionToken>(switched).role_id, std::optional<uint32_t>(7));
  plan("desktop-sign-out", {{"stdout", {R"({"signed_out":false})"}}});
  auto signed_out = runner.sign_out("work");
  ASSERT_TRUE(std::holds_alternative<bool>(signed_out));
  EXPECT_FALSE(std::get<bool>(signed_out));
}

// What a tool writes on its error output reaches app.log line by line, the Logs view from there,
// and the page as a failure's text: a secret in any of its forms stays out of all three, whether
// the program knew it or not, and also when a line break cuts it in two.
TEST_F(DesktopCallsTest, SecretsInEveryFormStayOutOfAppLogTheLogsViewAndTheFailure) {
  remember_handed_token("fake-token-73cc889f");
  struct Form {
    std::string written;
    std::vector<std::string> secrets;
  };
  const Form forms[] = {
      {"debug: Authorization: Bearer\tsecret-A-1111", {"secret-A-1111"}},
      {"debug: Authorization: Bearer  secret-B-2222", {"secret-B-2222"}},
      {"debug: Authorization: Bearer\nsecret-C-3333", {"secret-C-3333"}},
      {"GET /callback?state=1&access_token=secret-D-4444&x=1", {"secret-D-4444"}},
      {"answer {\"refresh_token\" :\n  \"secret-E-5555\"}", {"secret-E-5555"}},
      {"posted grant_type=x&id_token=secret-F-6666", {"secret-F-6666"}},
      {"kept fake-token-7\n3cc889f", {"fake-token-7", "3cc889f"}},
      {"Error: refused Bearer\tsecret-G-7777 at https://alice:secret-H-8888@brevora.example/api",
       {"secret-G-7777", "alice", "secret-H-8888"}},
  };
  std::string stderr_text;
  for (const auto& form : forms) stderr_text += form.written + "\n";
  auto state = std::make_shared<ServerState>(gate, config.path() / "logs" / "apps-server.log");
  CliSessionCalls runner(gate, [state](const std::string& line) { state->log(line); }, children, &cli, timings);
  plan("desktop-token", {{"stdout", json::array()}, {"stderr", stderr_text}, {"exit", 1}});
  auto outcome = runner.token("work", false, nullptr);
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(outcome));
  std::string failure = serialize_call_failure(std::get<DesktopCallFailure>(outcome)).dump();
  EXPECT_EQ(failure, R"({"reason":"failed","message":"refused Bearer\tREDACTED at https://REDACTED@brevora.example/api"})");

  std::string app_log = read_file(config.path() / "logs" / "app.log");
  EXPECT_NE(app_log.find("] brevora auth desktop-token: debug: Authorization: Bearer\n"), std::string::npos) << app_log;
  EXPECT_NE(app_log.find("] brevora auth desktop-token: REDACTED\n"), std::string::npos) << app_log;
  LogTail tail;
  tail_logs_once(state->server_log_path(), tail, state->logs());
  std::string view = read_log_page(state->logs(), "", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                                   std::nullopt)
                         .dump();
  EXPECT_NE(view.find("https://REDACTED@brevora.example/api"), std::string::npos) << view;
  for (const auto& form : forms) {
    for (const auto& secret : form.secrets) {
      EXPECT_EQ(app_log.find(secret), std::string::npos) << secret << " is in app.log:\n" << app_log;
      EXPECT_EQ(view.find(secret), std::string::npos) << secret << " is in the Logs view";
      EXPECT_EQ(failure.find(secret), std::string::npos) << secret << " is in the failure";
    }
  }
}

TEST_F(DesktopCallsTest, SignInReportsTheApprovalOnceAndRefusesOneNotToShow) {
  plan("desktop-sign-in",
       {{"stdout",
         {R"({"switched_to":"https://brevora.example","user_code":"X","link":"https://x","expires_at":1})",
          R"({"user_code":"ABCD-1234","link":"HTTPS://Brevora.EXAMPLE","expires_at":1700000600.5})",
          R"({"user_code":"SECOND","link":"https://brevora.example/2","expires_at":1})", kToken}}});
  std::vector<SignInProgress> reports;
  auto runner = calls();
  auto signed_in = runner.sign_in("work", "https://brevora.example", [&](const SignInProgress& p) { reports.push_back(p); },
                                  std::make_shared<CallCancel>());
  ASSERT_TRUE(std::holds_alternative<SessionToken>(signed_in)) << describe(signed_in);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].switched_to, std::optional<std::string>("https://brevora.example"));
  EXPECT_EQ(reports[1].user_code, std::optional<std::string>("ABCD-1234"));
  EXPECT_EQ(reports[1].link, std::optional<std::string>("https://brevora.example/"));
  EXPECT_EQ(reports[1].expires_at, 1700000600.5);
  auto argv = read_records(config.path(), "auth").at(0)["argv"].get<std::vector<std::string>>();
  std::vector<std::string> expected = {"auth",       "desktop-sign-in", "--profile",          "work", "--endpoint",
                                       "https://brevora.example", "--exit-with-parent", std::to_string(::getpid())};
  EXPECT_EQ(argv, expected);

  const std::string not_to_show = "failure 10 the sign-in's code or approval page is not one to show";
  const std::pair<const char*, std::string> refusals[] = {
      {R"({"user_code":"AB CD","link":"https://brevora.example","expires_at":1})", not_to_show},
      {R"x({"user_code":"AB","link":"javascript:alert(1)","expires_at":1})x", not_to_show},
      {R"({"user_code":"AB","link":"https://brevora.example/\ta","expires_at":1})", not_to_show},
      {R"({"user_code":"AB","link":"https://","expires_at":1})", not_to_show},
      {R"({"user_code":"AB","link":"https://brevora.example@evil.example/approve","expires_at":1})", not_to_show},
      {R"({"switched_to":"https://brevora.example\nApproved: yes"})",
       "failure 10 the address the sign-in switched to is not one to show"},
      {R"({"switched_to":"https://brevora.example\u001b[2J"})",
       "failure 10 the address the sign-in switched to is not one to show"},
      {R"({"access_token":"late-token","expires_at":1e10})",
       "failure 10 the tool's token expires later than this computer's clock can tell"},
  };
  for (const auto& [bad, expected] : refusals) {
    TempDir fresh;
    cli = fake_cli(fresh.path());
    write_scenario(fresh.path(), {{"auth", {{"desktop-sign-in", {{"stdout", {bad}}, {"children", true}, {"hang", true}}}}}});
    reports.clear();
    auto refused = calls().sign_in("work", "https://brevora.example", [&](const SignInProgress& p) { reports.push_back(p); },
                                   nullptr);
    EXPECT_EQ(describe(refused), expected) << bad;
    EXPECT_TRUE(reports.empty());
    std::vector<pid_t> pids;
    EXPECT_TRUE(eventually([&] { return !read_records(fresh.path(), "tree").empty(); }));
    for (const auto& record : read_records(fresh.path(), "auth")) pids.push_back(record["pid"].get<pid_t>());
    auto trees = read_records(fresh.path(), "tree");
    for (const auto& pid : trees.at(0)["pids"]) pids.push_back(pid.get<pid_t>());
    for (pid_t pid : pids) EXPECT_TRUE(process_gone(pid)) << "stopped at once, its tree included";
  }
}

TEST_F(DesktopCallsTest, CancelStopsASignInAtOnceAndAClosedGateStartsNothing) {
  plan("desktop-sign-in", {{"children", true}, {"hang", true}});
  auto cancel = std::make_shared<CallCancel>();
  std::thread canceller([&] {
    eventually([&] { return !read_records(config.path(), "tree").empty(); });
    cancel->cancel();
  });
  auto runner = calls();
  auto cancelled = runner.sign_in("work", "https://brevora.example", nullptr, cancel);
  canceller.join();
  EXPECT_EQ(describe(cancelled), "failure 8 the sign-in was cancelled");
  EXPECT_TRUE(all_gone()) << "the tool and its children end with the call";
  EXPECT_EQ(describe(runner.token("work", true, cancel)), "failure 8 the sign-in was cancelled")
      << "a set flag refuses later calls before they start";

  size_t runs = read_records(config.path(), "auth").size();
  gate->close();
  EXPECT_EQ(describe(runner.token("work", true, nullptr)), "failure 9 Brevora is installing an update");
  EXPECT_EQ(read_records(config.path(), "auth").size(), runs) << "nothing was started";
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(DesktopCallsTest, ATokenFollowedByAHangIsReturnedAfterTheExitWait) {
  plan("desktop-token", {{"stdout", {kToken}}, {"children", true}, {"hang", true}, {"stderr", "  note one \r\n\n"}});
  auto started = std::chrono::steady_clock::now();
  auto outcome = calls().token("work", true, nullptr);
  EXPECT_EQ(describe(outcome), "token call-token");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_TRUE(all_gone());
  EXPECT_EQ(read_records(config.path(), "auth").at(0)["argv"].back(), "--renew");
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "brevora auth desktop-token: note one"), log.lines.end());
}

// A tool that has ended is answered from what it printed, though a process it left behind still
// holds its output open: its error code, or its own error text.
TEST_F(DesktopCallsTest, AToolThatEndedIsAnsweredThoughItsOutputStaysOpen) {
  timings.call_deadline = 60s;
  struct Case {
    json plan;
    std::string expected;
  };
  const Case cases[] = {
      {{{"stdout", {R"({"error":"unreachable"})"}}, {"linger", true}}, "failure 3 the Brevora server could not be reached"},
      {{{"stderr", "Error: the tool's own words\n"}, {"linger", true}}, "failure 10 the tool's own words"},
  };
  for (const auto& c : cases) {
    plan("desktop-token", c.plan);
    EXPECT_EQ(describe(calls().token("work", false, nullptr)), c.expected) << c.plan.dump();
    EXPECT_TRUE(eventually([&] { return all_gone(); })) << "what the tool left behind ends with the call";
  }
}

TEST_F(DesktopCallsTest, ADeadlineEndsTheWait) {
  timings.call_deadline = 300ms;
  plan("desktop-token", {{"hang", true}});
  EXPECT_EQ(describe(calls().token("work", false, nullptr)),
            "failure 10 brevora auth desktop-token gave no answer within 0 seconds");
  EXPECT_TRUE(all_gone());
}

// Names and endpoints come from the page: none may reach the tool as an option of its own.
TEST_F(DesktopCallsTest, OptionLikeNamesAndEndpointsAreRefusedBeforeAnythingStarts) {
  auto runner = calls();
  EXPECT_EQ(describe(runner.token("--help", false, nullptr)),
            "failure 10 a profile name may not begin with \"-\": --help");
  EXPECT_EQ(describe(runner.sign_in("work", "-oProxyCommand", nullptr, nullptr)),
            "failure 10 an endpoint may not begin with \"-\": -oProxyCommand");
  auto out = runner.sign_out("-x");
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(out));
  EXPECT_TRUE(read_records(config.path(), "auth").empty());
}

TEST(StderrLogLines, OneTrimmedLinePerNonBlankLine) {
  EXPECT_EQ(stderr_log_lines("L", "\n  \n  a b  \r\nc\r\n\n"), (std::vector<std::string>{"L: a b", "L: c"}));
  EXPECT_TRUE(stderr_log_lines("L", "").empty());
}

}  // namespace
}  // namespace brevora::testing
