#include <gtest/gtest.h>

#include "server_watch.h"
#include "tests/server_fixture.h"

namespace brevora::testing {
namespace {

class FakeSessionLayer : public SessionLayer {
 public:
  CallOutcome<SessionToken> open_kept_session(const std::string& profile,
                                              const std::optional<BrowserSignInRequest>& request) override {
    opened_profile = profile;
    browser = request.has_value();
    if (request) {
      request->progress(SignInProgress{std::string("CODE"), std::string("https://x/"), 0, std::nullopt});
      if (cancel_during_sign_in) request->cancel->cancel();
    }
    if (failure) return *failure;
    return make_token("opened-token");
  }
  std::shared_ptr<KeptSession> keep_session(const SessionToken& first, const ServerLaunch&,
                                            const std::string& profile) override {
    kept = std::make_shared<FakeSession>(profile, first);
    return kept;
  }
  std::function<void(const SignInProgress&)> forward_sign_in_progress(std::shared_ptr<CallCancel>) override {
    return [this](const SignInProgress& progress) { codes.push_back(progress.user_code.value_or("")); };
  }

  std::optional<DesktopCallFailure> failure;
  bool cancel_during_sign_in = false;
  std::string opened_profile;
  bool browser = false;
  std::shared_ptr<FakeSession> kept;
  std::vector<std::string> codes;
};

class FakeSignIns : public SignInInFlight {
 public:
  std::shared_ptr<CallCancel> begin() override {
    if (current) current->cancel();
    current = std::make_shared<CallCancel>();
    return current;
  }
  void finish(const std::shared_ptr<CallCancel>& cancel) override {
    if (current == cancel) current.reset();
  }
  std::shared_ptr<CallCancel> current;
};

class ServerStartTest : public ServerFixture {
 protected:
  ServerLaunch launch() {
    ServerLaunch result;
    result.gate = gate;
    result.log = [state = state](const std::string& line) { state->log(line); };
    result.state = state;
    result.server_options = options;
    result.sessions = sessions;
    result.sign_ins = sign_ins;
    return result;
  }
  std::shared_ptr<FakeSessionLayer> sessions = std::make_shared<FakeSessionLayer>();
  std::shared_ptr<FakeSignIns> sign_ins = std::make_shared<FakeSignIns>();
};

TEST_F(ServerStartTest, StartsWithTheOpenedTokenAndKeepsThePermit) {
  auto started = start_server_for_profile(launch(), "work", std::nullopt);
  ASSERT_TRUE(std::holds_alternative<StartedServer>(started)) << std::get<DesktopCallFailure>(started).user_text();
  auto& server = std::get<StartedServer>(started);
  EXPECT_EQ(gate->running(), 1u) << "the permit stays held until the server is installed or discarded";
  EXPECT_EQ(server.session, sessions->kept);
  EXPECT_FALSE(sessions->browser);
  EXPECT_EQ(json::parse(read_records(config.path(), "token").at(0)["line"].get<std::string>())["access_token"],
            "opened-token");
  auto generation = state->next_generation();
  EXPECT_TRUE(state->install_if_current(generation, std::move(server.server), server.session));
  server.permit.release();
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(ServerStartTest, FailuresEndTheSessionAndReleaseThePermit) {
  sessions->failure = DesktopCallFailure{DesktopCallFailure::Kind::not_signed_in, ""};
  auto refused = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<DesktopCallFailure>(refused).user_text(), "this profile is not signed in");
  sessions->failure.reset();

  gate->close();
  auto closed = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<DesktopCallFailure>(closed).kind, DesktopCallFailure::Kind::gate_closed);
  EXPECT_EQ(sessions->kept->ends.load(), 1);
  gate->reopen();

  write_scenario(config.path(), {{"serve", {{"stderr_before", {"Error: no such profile"}}, {"exit_before_handshake", 1}}}});
  auto failed = start_server_for_profile(launch(), "work", std::nullopt);
  EXPECT_EQ(std::get<DesktopCallFailure>(failed).user_text(),
            "the local server exited before announcing a port (exit code: 1): no such profile");
  EXPECT_EQ(sessions->kept->ends.load(), 1);
  EXPECT_EQ(gate->running(), 0u);
}

TEST_F(ServerStartTest, ASignInCancelledMeanwhileEndsItsServer) {
  auto signed_in = sign_in_and_start(launch(), "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<StartedServer>(signed_in));
  EXPECT_TRUE(sessions->browser);
  EXPECT_EQ(sessions->codes, std::vector<std::string>{"CODE"});
  EXPECT_EQ(sign_ins->current, nullptr) << "the finished sign-in is forgotten";
  std::get<StartedServer>(signed_in).permit.release();

  sessions->cancel_during_sign_in = true;
  auto cancelled = sign_in_and_start(launch(), "work", "https://brevora.example");
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(cancelled));
  EXPECT_EQ(std::get<DesktopCallFailure>(cancelled).user_text(), "the sign-in was cancelled");
  EXPECT_EQ(sessions->kept->ends.load(), 1);
  EXPECT_EQ(gate->running(), 0u);
  pid_t second = read_records(config.path(), "serve").at(1)["pid"].get<pid_t>();
  EXPECT_TRUE(eventually([&] { return process_gone(second); }, 20s));
}

}  // namespace
}  // namespace brevora::testing
