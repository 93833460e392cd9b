/*
 * Sign-ins, token requests and role switches share one queue: a queued answer is given first, and
 * once the queue is empty a new token is made up, so a test scripts just the answers it cares
 * about. A launch built here holds the fixture's own calls, events, gate and state, which lets a
 * test look at them or change them after the server has started. Starting and installing are
 * separate steps, and the launch permit is released after the second.
 */
#pragma once
// A local server launch over the fake tool whose session calls answer from a script, so that the
// session layer's ties to the server state can be driven one step at a time.
#include <deque>

#include "server_watch.h"
#include "tests/server_fixture.h"

namespace brevora::testing {

// Answers the session calls from a script (then fresh tokens of one sign-in), recording profiles.
class ScriptedOpen : public SessionCalls {
 public:
  CallOutcome<SessionToken> sign_in(const std::string& profile, const std::string&, const ProgressSink& progress,
                                    std::shared_ptr<CallCancel> cancel) override {
    browser = true;
    progress(SignInProgress{std::string("CODE"), std::string("https://x/"), 0, std::nullopt});
    // The cancel does not stop this call: the next answer is still taken and returned, so a token
    // can arrive for a sign-in that was cancelled meanwhile.
    if (cancel_during_sign_in) cancel->cancel();
    return next(profile);
  }
  CallOutcome<SessionToken> token(const std::string& profile, bool, std::shared_ptr<CallCancel>) override {
    return next(profile);
  }
  CallOutcome<SessionToken> switch_role(const std::string& profile, uint32_t) override { return next(profile); }
  CallOutcome<bool> sign_out(const std::string& profile) override {
    // Signing out does not pass through next(), so it neither uses up an answer nor moves the
    // token numbering on.
    std::lock_guard<std::mutex> lock(mutex);
    signed_out.push_back(profile);
    if (sign_out_failure) return *sign_out_failure;
    return true;
  }

  void script(CallOutcome<SessionToken> answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(std::move(answer));
  }

  std::mutex mutex;
  std::deque<CallOutcome<SessionToken>> answers;
  std::vector<std::string> profiles;
  bool browser = false;
  bool cancel_during_sign_in = false;
  std::vector<std::string> signed_out;
  std::optional<DesktopCallFailure> sign_out_failure;

 private:
  CallOutcome<SessionToken> next(const std::string& profile) {
    std::lock_guard<std::mutex> lock(mutex);
    profiles.push_back(profile);
    if (!answers.empty()) {
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    }
    // The number counts scripted answers too: after two of them the first made-up token is
    // "token-3".
    SessionToken token = make_token("token-" + std::to_string(profiles.size()));
    token.sign_in_id = "sign-in-1";
    return token;
  }
};

class LaunchFixture : public ServerFixture {
 protected:
  ServerLaunch launch() {
    ServerLaunch result;
    result.events.sink = events;
    result.gate = gate;
    result.log = [state = state](const std::string& line) { state->log(line); };
    result.state = state;
    result.server_options = options;
    result.deps.calls = calls;
    result.deps.clock = [] { return 1.0e9; };
    result.deps.keeper_wait = 20ms;
    result.deps.ask_gap = 0ms;
    result.sign_ins = sign_ins;
    return result;
  }
  // Gives null after recording a test failure, so callers must check the result before they use
  // it.
  std::shared_ptr<StartedServer> start_and_install(const std::optional<SignInRequest>& sign_in = std::nullopt) {
    auto started = start_server_for_profile(launch(), "work", sign_in);
    if (!std::holds_alternative<StartedServer>(started)) {
      ADD_FAILURE() << std::get<SessionOpenFailure>(started).user_text();
      return nullptr;
    }
    auto server = std::make_shared<StartedServer>(std::move(std::get<StartedServer>(started)));
    // The server itself is moved into the state; the returned object stays useful for its session.
    EXPECT_TRUE(state->install_if_current(state->next_generation(), std::move(server->server), server->session));
    // Until this release the gate counts the launch as running, so the count covers the install as
    // well.
    server->permit.release();
    return server;
  }
  std::vector<std::string> tokens_sent() {
    std::vector<std::string> sent;
    // The tool records each token line as text, hence the second parse.
    for (const auto& record : read_records(config.path(), "token")) {
      sent.push_back(json::parse(record["line"].get<std::string>())["access_token"].get<std::string>());
    }
    return sent;
  }

  std::shared_ptr<ScriptedOpen> calls = std::make_shared<ScriptedOpen>();
  std::shared_ptr<SignInInFlight> sign_ins = std::make_shared<SignInInFlight>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

}  // namespace brevora::testing
