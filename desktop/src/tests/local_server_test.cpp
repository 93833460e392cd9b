/*
 * Runs the fake tool as a real child process under a written plan and checks what a server start
 * makes of it: the handshake, the tokens sent, the error texts, the log and the end of the
 * processes. The fixture writes the plan into a temporary directory, takes a launch permit and
 * spawns; the tool leaves records in the same directory, which the tests read back. Output,
 * renewals and process ends arrive at their own pace, so the tests wait for those with a time
 * limit.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "local_server.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

// Shared with the server's reader threads, which may outlive the test body by a moment.
struct CollectedLog {
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Lines> shared = std::make_shared<Lines>();
  ShellLogSink sink() {
    // The sink holds its own reference to the lines, so a line that comes after the collector is
    // gone still has a place to go.
    return [shared = shared](const std::string& line) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lines.push_back(line);
    };
  }
  // Searches run on a copy, so the reader threads are not held up by the lock while a test looks
  // through the lines.
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->lines;
  }
  // Compares whole lines, for output that must appear exactly; contains() finds text inside a
  // line, which is what proves a secret absent.
  bool has(const std::string& line) {
    auto all = copy();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool contains(const std::string& text) {
    auto all = copy();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
};

class LocalServerTest : public ::testing::Test {
 protected:
  LocalServerTest() : cli(fake_cli(config.path())) {
    // A pointer to the member, so a test that changes cli afterwards changes what the next start
    // sees.
    options.cli = &cli;
    // Long limits keep a slow machine from failing a start that would succeed; tests that expect a
    // limit to run out set shorter ones.
    options.timings.port_deadline = 60s;
    options.timings.exit_wait = 30s;
  }

  // The plan is written before the spawn so that the child finds it. Without a session of its own
  // a test gets one for profile "work" holding "first-token". The permit is a local variable and
  // ends when this returns.
  Outcome<std::unique_ptr<LocalServer>> start(const json& serve_plan, std::shared_ptr<FakeSession> session = nullptr) {
    write_scenario(config.path(), {{"serve", serve_plan}});
    if (!session) session = std::make_shared<FakeSession>("work", make_token("first-token"));
    auto permit = gate->begin_launch();
    return spawn_local_server(std::get<LaunchPermit>(permit), server_sign_in_kept(session), log.sink(), options);
  }

  // Must stand before cli: members are built in this order, and the constructor passes
  // config.path() to fake_cli.
  TempDir config;
  ResolvedCli cli;
  LocalServerOptions options;
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  CollectedLog log;
};

TEST_F(LocalServerTest, StartsConfinedWithTheTokenOnStandardInputOnly) {
  ::setenv("BREVORA_TOKEN", "leaked", 1);
  ::setenv("BREVORA_PROFILE", "other", 1);
  // Both variables are in this process's environment during the start, so the child would inherit
  // them if they were not taken out; they are unset right after so that later tests do not see
  // them.
  auto server = start(json::object());
  ::unsetenv("BREVORA_TOKEN");
  ::unsetenv("BREVORA_PROFILE");
  ASSERT_TRUE(server) << server.error();
  const Handshake& handshake = server.value()->handshake;
  EXPECT_EQ(handshake.base_url, "http://127.0.0.1:" + std::to_string(handshake.port));
  EXPECT_EQ(handshake.profile, std::optional<std::string>("work"));
  EXPECT_EQ(handshake.endpoint, "https://brevora.example");
  EXPECT_FALSE(server.value()->control_token.empty());
  EXPECT_TRUE(server.value()->directories.cache.has_value());

  auto serve = read_records(config.path(), "serve");
  ASSERT_EQ(serve.size(), 1u);
  // The process id is that of the test itself, the parent with which the tool is to exit.
  // Comparing the whole list also shows that the token is not among the arguments.
  std::vector<std::string> expected_args = {"app",    "serve", "--exit-with-parent", std::to_string(::getpid()),
                                            "--profile", "work", "--token-from-stdin"};
  EXPECT_EQ(serve[0]["argv"].get<std::vector<std::string>>(), expected_args);
  EXPECT_EQ(serve[0]["env"].value("BREVORA_CONFIG_DIR", ""), config.path().string());
  EXPECT_FALSE(serve[0]["env"].contains("BREVORA_TOKEN"));
  EXPECT_FALSE(serve[0]["env"].contains("BREVORA_PROFILE"));
  auto tokens = read_records(config.path(), "token");
  ASSERT_EQ(tokens.size(), 1u);
  // The exact text fixes the order of the keys, the fraction in the expiry and the line feed that
  // ends the message.
  EXPECT_EQ(tokens[0]["line"], "{\"access_token\":\"first-token\",\"expires_at\":1700000000.5}\n");
}

TEST_F(LocalServerTest, RoleFollowedWakesTheWaiterAndTokenRejectedAsksForRenewal) {
  auto session = std::make_shared<FakeSession>("work", make_token("first-token"));
  auto server = start({{"follow_roles", true}, {"reject_after_ms", 100}}, session);
  ASSERT_TRUE(server) << server.error();
  // The rejection comes from the running tool about 100 ms later, so the count is polled, and more
  // than one renewal is accepted.
  EXPECT_TRUE(eventually([&] { return session->renewals.load() >= 1; }));

  // The pipe is handed the session, not a token, so the new token must be in place before the
  // send. Its 4 is the same number the wait below asks for.
  session->set_token(make_token("role-token", 4));
  Done followed = server.value()->token_pipe->send_token_and_wait(session, 4, 60s);
  EXPECT_TRUE(followed) << followed.error();
  // One line from the start and one from the send: the renewals counted above added none.
  EXPECT_EQ(read_records(config.path(), "token").size(), 2u);
}

TEST_F(LocalServerTest, StartFailuresCarryTheirTexts) {
  // The case that never listens waits this limit out, so it is cut to keep the test short.
  options.timings.port_deadline = 1500ms;
  options.timings.exit_wait = 3000ms;
  struct Case {
    json plan;
    std::string expected;  // exact, or a prefix when it ends in "*"
  };
  std::vector<std::string> seventeen;
  for (int i = 1; i <= 17; ++i) seventeen.push_back("line " + std::to_string(i));
  // An exit is reported with its code and the error text without "Error: ", or with "and said
  // nothing". Bytes that are not valid UTF-8 must not hide the error on the next line. Port 70000
  // lies above 65535, the highest TCP port, so that handshake is refused although it is otherwise
  // well formed.
  const Case cases[] = {
      {{{"stderr_before", {"starting", "Error: no profile named work"}}, {"exit_before_handshake", 1}},
       "the local server exited before announcing a port (exit code: 1): no profile named work"},
      {{{"exit_before_handshake", 0}}, "the local server exited before announcing a port (exit code: 0) and said nothing"},
      {{{"stderr_before", {json{{"hex", "ff fe 0a"}}, "Error: after a broken line"}}, {"exit_before_handshake", 2}},
       "the local server exited before announcing a port (exit code: 2): after a broken line"},
      {{{"handshake_line", "listening on 8080"}}, "unexpected handshake \"listening on 8080\": *"},
      {{{"handshake_extra", {{"port", 70000}}}}, "unexpected handshake: *"},
      {{{"listen", false}}, "the local server hung before answering on port *"},
  };
  for (const auto& c : cases) {
    auto server = start(c.plan);
    ASSERT_FALSE(server) << c.plan.dump();
    if (c.expected.back() == '*') {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // with its star cut off.
      EXPECT_EQ(server.error().rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << server.error();
    } else {
      EXPECT_EQ(server.error(), c.expected);
    }
  }
  // None of these lines begins with "Error: ", so the message quotes the kept lines themselves.
  auto tail = start({{"stderr_before", seventeen}, {"exit_before_handshake", 3}});
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().find("line 1\n"), std::string::npos) << "only the last 16 lines are kept";
  EXPECT_NE(tail.error().find("line 2\nline 3"), std::string::npos) << tail.error();
  EXPECT_NE(tail.error().find("line 17"), std::string::npos);
}

// A server that neither announces itself nor ends is given up after the handshake limit (120 s
// unless a test shortens it) and its tree is ended.
TEST_F(LocalServerTest, ASilentServerIsGivenUpAtTheHandshakeLimit) {
  // The default is checked here because the test itself runs with a shorter limit.
  EXPECT_EQ(LocalServerTimings{}.handshake_limit, 120s);
  options.timings.handshake_limit = 1500ms;
  options.timings.exit_wait = 200ms;
  auto server = start({{"hang_before_handshake", true}, {"children", true}});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), "the local server hung before announcing a port and was stopped");
  // A tool that got as far as recording itself before it was stopped has ended, its tree included.
  for (const auto& record : read_records(config.path())) {
    if (record.contains("pid")) EXPECT_TRUE(eventually([&] { return process_gone(record["pid"].get<pid_t>()); }, 20s));
  }
}

// Each line is logged as it is read: a secret that a line break cuts in two is hidden in both lines.
TEST_F(LocalServerTest, ErrorOutputReachesTheLogWithSecretsHidden) {
  // Registered before the start, so the token is known by the time the first line is read.
  remember_handed_token("fake-token-73cc889f");
  // The remembered token appears cut into two pieces and later into three. "Bearer" at the end of
  // a line puts its secret on the following line, once directly and once after an empty line.
  auto server = start({{"stderr_after",
                        {"GET /x Authorization: Bearer abc.DEF-123", "echo {\"access_token\": \"zzz\"}",
                         "saw first-token here", "", "unknown Bearer\tSRV-4d5e6f", "debug: Authorization: Bearer",
                         "secret-B-2222", "GET /y?refresh_token=r-1&id_token=i-2", "kept fake-token-7", "3cc889f",
                         "the token is fake-tok", "en-73c", "c889f end", "Authorization: Bearer", "", "SRV-after-blank",
                         "done"}}});
  ASSERT_TRUE(server) << server.error();
  // "done" is written last, so once it is logged the earlier lines are there too and the checks
  // below need no waiting.
  EXPECT_TRUE(eventually([&] { return log.has("local server: done"); }));
  for (const char* line : {"GET /x Authorization: Bearer REDACTED", "echo {\"access_token\": \"REDACTED\"}",
                           "saw REDACTED here", "unknown Bearer\tREDACTED", "debug: Authorization: Bearer", "REDACTED",
                           "GET /y?refresh_token=REDACTED&id_token=REDACTED", "kept REDACTED",
                           "the token is REDACTED", "REDACTED end"}) {
    // Several input lines become a bare "REDACTED", and one of them is enough for this check; the
    // search for each secret further down covers the others.
    EXPECT_TRUE(log.has(std::string("local server: ") + line)) << line;
  }
  EXPECT_TRUE(log.has("local server: ")) << "an empty line is logged as the prefix alone";
  for (const char* secret : {"SRV-4d5e6f", "secret-B-2222", "fake-token-7", "3cc889f", "fake-tok", "en-73c", "c889f",
                             "SRV-after-blank"}) {
    EXPECT_FALSE(log.contains(secret)) << secret;
  }
}

TEST_F(LocalServerTest, AToolThatCannotRunFailsBeforeAnythingStarts) {
  cli.kind = CliNoResourceDirectory{};
  auto server = start(json::object());
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(),
            "the bundled brevora CLI cannot start: this build has no resource directory to have shipped it in \u2014 "
            "reinstall Brevora");
}

TEST_F(LocalServerTest, DroppingTheServerEndsEverythingItStarted) {
  auto server = start({{"children", true}});
  ASSERT_TRUE(server) << server.error();
  // The children's ids are known only from this record, so dropping the server earlier would leave
  // nothing to check.
  ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "tree").empty(); }));
  // Read before the reset, which destroys the server object that holds the id.
  std::vector<pid_t> pids = {server.value()->child.child.pid};
  auto trees = read_records(config.path(), "tree");
  for (const auto& pid : trees[0]["pids"]) pids.push_back(pid.get<pid_t>());
  server.value().reset();
  EXPECT_TRUE(eventually(
      [&] { return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return process_gone(pid); }); }, 20s));
}

TEST(TailLines, KeepsSixteenLinesOfAThousandCharacters) {
  TailLines tail;
  // With the long line below this makes 18 pushes for 16 places: "0" and "1" fall out and "2" is
  // the oldest left. The long line is cut from 1500 to 1000 characters.
  for (int i = 0; i < 17; ++i) tail.push(std::to_string(i));
  tail.push(std::string(1500, 'x'));
  auto lines = tail.lines();
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front(), "2");
  EXPECT_EQ(lines.back().size(), 1000u);
}

}  // namespace
}  // namespace brevora::testing
