// The whole sign-in road without a window: a browser sign-in through the fake tool, the local
// server started on its token, a renewal asked by the server handed on, a role switch, a profile
// renamed and forgotten, and the sign-out.
#include <gtest/gtest.h>

#include "server_state.h"
#include "session/desktop_session.h"
#include "session/kept_session.h"
#include "session/profiles.h"
#include "session/session_commands.h"
#include "tests/server_fixture.h"

namespace brevora::testing {
namespace {

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json&) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

std::vector<std::string> token_lines_received(const fs::path& config) {
  std::vector<std::string> lines;
  for (const auto& record : read_records(config, "token")) lines.push_back(record["line"].get<std::string>());
  return lines;
}

class SignInRoad : public ServerFixture {};

TEST_F(SignInRoad, SignsInServesRenewsSwitchesRoleManagesProfilesAndSignsOut) {
  DesktopCallTimings timings;
  timings.poll = 20ms;
  auto children = std::make_shared<DesktopChildren>();
  auto calls = std::make_shared<CliSessionCalls>(gate, [this](const std::string& line) { state->log(line); },
                                                 children, &cli, timings);
  SessionDeps deps = default_session_deps(calls, config.path());
  deps.keeper_wait = 50ms;
  auto events = std::make_shared<RecordingEvents>();
  auto sign_ins = std::make_shared<SignInInFlight>();

  auto cancel = sign_ins->begin();
  auto opened = open_kept_session(
      "work", SignInRequest{"https://brevora.example", forward_sign_in_progress(events, sign_ins, cancel), cancel},
      deps);
  ASSERT_TRUE(std::holds_alternative<OpenedSession>(opened)) << std::get<SessionOpenFailure>(opened).user_text();
  EXPECT_EQ(events->events, std::vector<std::string>{"sign-in-code"});
  EXPECT_EQ(sign_ins->approval_link(), std::optional<std::string>("https://brevora.example/approve"));

  KeptSessionHooks hooks;
  hooks.token_changed = [state = state](const std::shared_ptr<KeptSession>& session, const SessionToken&) {
    state->send_session_token(session);
  };
  auto session = start_kept_session(std::get<OpenedSession>(std::move(opened)), hooks);
  auto generation = state->next_generation();
  auto server = start(session);
  ASSERT_TRUE(server);
  sign_ins->finish(cancel);
  EXPECT_EQ(server->handshake.profile, std::optional<std::string>("work"));
  ASSERT_TRUE(state->install_if_current(generation, std::move(server), session));
  ASSERT_TRUE(eventually([&] { return token_lines_received(config.path()).size() == 1; }));

  // The server rejects its token: the keeper renews with --renew and hands the new one over.
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return token_lines_received(config.path()).size() == 2; }));
  bool renewed = false;
  for (const auto& record : read_records(config.path(), "auth")) {
    auto argv = record["argv"].get<std::vector<std::string>>();
    renewed = renewed || (argv[1] == "desktop-token" && argv.back() == "--renew");
  }
  EXPECT_TRUE(renewed);

  auto switched = session->switch_role(5);
  ASSERT_TRUE(std::holds_alternative<std::optional<uint32_t>>(switched));
  state->send_session_token(session);
  ASSERT_TRUE(eventually([&] { return token_lines_received(config.path()).size() >= 3; }));
  EXPECT_NE(token_lines_received(config.path())[2].find("\"role_id\":5"), std::string::npos);
  EXPECT_EQ(session->token().role_id, std::optional<uint32_t>(5));

  ProfileTool tool{*gate, &cli, nullptr};
  ASSERT_TRUE(rename_profile(tool, "default", std::string("spare")));
  ASSERT_TRUE(remove_profile(tool, "spare"));
  auto rows = list_profile_rows(tool);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(rows.value()[0].name, "work");

  auto signed_out = session->sign_out();
  EXPECT_FALSE(signed_out.has_value());
  EXPECT_FALSE(session->kept());
  EXPECT_TRUE(state->stop_if_session(session));
  auto sessions = json::parse(read_file(config.path() / "sessions.json"));
  EXPECT_FALSE(sessions["sessions"].contains("work"));
  EXPECT_EQ(state->info(), std::nullopt);
}

// The same road as the window walks it, through its commands.
TEST_F(SignInRoad, TheWindowCommandsSignInSwitchRoleAndSignOut) {
  DesktopCallTimings timings;
  timings.poll = 20ms;
  auto calls = std::make_shared<CliSessionCalls>(gate, [this](const std::string& line) { state->log(line); },
                                                 std::make_shared<DesktopChildren>(), &cli, timings);
  auto events = std::make_shared<RecordingEvents>();
  ServerLaunch launch;
  launch.deps = default_session_deps(calls, config.path());
  launch.deps.keeper_wait = 50ms;
  launch.events.sink = events;
  launch.gate = gate;
  launch.log = [state = state](const std::string& line) { state->log(line); };
  launch.state = state;
  launch.server_options = options;
  launch.sign_ins = std::make_shared<SignInInFlight>();

  auto answer = begin_sign_in(launch, *state, "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<Handshake>(answer)) << std::get<SessionOpenFailure>(answer).user_text();
  EXPECT_EQ(std::get<Handshake>(answer).profile, std::optional<std::string>("work"));
  EXPECT_EQ(state->info()->port, std::get<Handshake>(answer).port);
  EXPECT_FALSE(launch.sign_ins->is_waiting());
  auto session = state->session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(eventually([&] { return token_lines_received(config.path()).size() == 1; }));
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return token_lines_received(config.path()).size() == 2; }));

  auto refused = switch_role(launch, *state, 5);
  ASSERT_FALSE(refused) << refused->user_text();
  EXPECT_EQ(session->token().role_id, std::optional<uint32_t>(5));
  ASSERT_TRUE(eventually([&] {
    return token_lines_received(config.path()).back().find("\"role_id\":5") != std::string::npos;
  }));

  Done signed_out = sign_out(*state);
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ(state->info(), std::nullopt);
  EXPECT_FALSE(json::parse(read_file(config.path() / "sessions.json"))["sessions"].contains("work"));
  EXPECT_TRUE(logged("signed the profile out: stopping the local server"));
}

// A tool that stores every token it hands out (rewriting sessions.json on each call) and names them
// on its error output, walked through a whole cycle: the keeper does not renew for the tool's own
// writes, renews for a write from elsewhere at most once per gap, and app.log, kept for this user
// alone, never shows a token.
TEST_F(SignInRoad, AToolThatRewritesSessionsAndNamesItsTokensNeitherDrivesTheKeeperNorReachesTheLog) {
  write_scenario(config.path(), {{"token_rewrites_sessions", true}, {"say_token_on_stderr", true}});
  DesktopCallTimings timings;
  timings.poll = 20ms;
  auto calls = std::make_shared<CliSessionCalls>(gate, [this](const std::string& line) { state->log(line); },
                                                 std::make_shared<DesktopChildren>(), &cli, timings);
  ServerLaunch launch;
  launch.deps = default_session_deps(calls, config.path());
  launch.deps.keeper_wait = 10ms;
  auto looks = std::make_shared<std::atomic<size_t>>(0);
  launch.deps.sessions_probe = [looks, probe = launch.deps.sessions_probe] {
    ++*looks;
    return probe();
  };
  auto base = std::chrono::steady_clock::now();
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  launch.deps.monotonic = [base, offset] { return base + std::chrono::seconds(offset->load()); };
  launch.events.sink = std::make_shared<RecordingEvents>();
  launch.gate = gate;
  launch.log = [state = state](const std::string& line) { state->log(line); };
  launch.state = state;
  launch.server_options = options;
  launch.sign_ins = std::make_shared<SignInInFlight>();
  auto let_passes_go_by = [&](size_t passes) {
    size_t until = looks->load() + passes;
    ASSERT_TRUE(eventually([&] { return looks->load() >= until; }));
  };
  auto token_runs = [&] {
    size_t runs = 0;
    for (const auto& record : read_records(config.path(), "auth")) runs += record["argv"][1] == "desktop-token";
    return runs;
  };

  auto answer = begin_sign_in(launch, *state, "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<Handshake>(answer)) << std::get<SessionOpenFailure>(answer).user_text();
  auto session = state->session();
  ASSERT_TRUE(session);
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return token_runs() == 1; }));
  let_passes_go_by(30);
  EXPECT_EQ(token_runs(), 1u) << "a renewal for the tool's own write of sessions.json";

  // Written from elsewhere, again and again: one renewal, then none until the gap has passed.
  auto sessions = json::parse(read_file(config.path() / "sessions.json"));
  for (int i = 0; i < 3; ++i) {
    sessions["written_elsewhere"] = i;
    write_file(config.path() / "sessions.json", sessions.dump());
    let_passes_go_by(10);
  }
  EXPECT_EQ(token_runs(), 2u);
  *offset = 5;
  ASSERT_TRUE(eventually([&] { return token_runs() == 3; }));
  let_passes_go_by(30);
  EXPECT_EQ(token_runs(), 3u);

  ASSERT_FALSE(switch_role(launch, *state, 5));
  ASSERT_TRUE(sign_out(*state));

  std::string log_text = shell_log();
  EXPECT_NE(log_text.find("Bearer REDACTED"), std::string::npos) << log_text;
  size_t tokens = 0;
  for (const auto& record : read_records(config.path(), "token")) {
    auto token = json::parse(record["line"].get<std::string>())["access_token"].get<std::string>();
    EXPECT_EQ(log_text.find(token), std::string::npos) << token << " is in app.log";
    ++tokens;
  }
  EXPECT_GE(tokens, 3u) << "the sign-in's, a renewal's and the switch's";
  auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(config.path() / "logs" / "app.log"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(config.path() / "logs"), fs::perms::owner_all);
}

}  // namespace
}  // namespace brevora::testing
