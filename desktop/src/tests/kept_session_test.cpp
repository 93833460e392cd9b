#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "session/kept_session.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

using Kind = DesktopCallFailure::Kind;
using Clock = std::chrono::steady_clock;

// A recording double of the four calls: answers from a script, then a fresh token each time.
class ScriptedCalls : public SessionCalls {
 public:
  struct Run {
    bool renew;
    Clock::time_point at;
  };
  std::function<double()> clock;
  double lifetime = 3600;  // of the default answer's token, from clock()

  void script(CallOutcome<SessionToken> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::vector<Run> runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  size_t count() { return runs().size(); }

  CallOutcome<SessionToken> sign_in(const std::string&, const std::string&, const ProgressSink&,
                                    std::shared_ptr<CallCancel>) override {
    return next(false);
  }
  CallOutcome<SessionToken> token(const std::string&, bool renew, std::shared_ptr<CallCancel>) override {
    return next(renew);
  }
  CallOutcome<SessionToken> switch_role(const std::string&, uint32_t role_id) override {
    auto answer = next(false);
    if (auto* token = std::get_if<SessionToken>(&answer); token && !token->role_id) token->role_id = role_id;
    return answer;
  }
  CallOutcome<bool> sign_out(const std::string&) override { return true; }

 private:
  CallOutcome<SessionToken> next(bool renew) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(Run{renew, Clock::now()});
    if (!answers_.empty()) {
      auto answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    SessionToken token;
    token.access_token = "renewed-" + std::to_string(runs_.size());
    token.expires_at = clock() + lifetime;
    token.sign_in_id = "sign-in-1";
    token.role_id = 3;
    return token;
  }
  std::mutex mutex_;
  std::deque<CallOutcome<SessionToken>> answers_;
  std::vector<Run> runs_;
};

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

class KeptSessionTest : public ::testing::Test {
 protected:
  KeptSessionTest() {
    calls->clock = [this] { return now.load(); };
    deps.calls = calls;
    deps.clock = [this] { return now.load(); };
    deps.sessions_probe = [] { return std::optional<SessionsFileIdentity>(); };
    deps.keeper_wait = 60s;  // a keeper that acts at all was woken, unless a test shortens it
    deps.retry_delays = {100ms, 200ms};
    deps.late_retry_delay = 400ms;
  }
  SessionToken token(double left, std::optional<uint32_t> role = 3, std::string text = "first") {
    SessionToken made;
    made.access_token = text;
    made.expires_at = now.load() + left;
    made.sign_in_id = "sign-in-1";
    made.role_id = role;
    return made;
  }
  std::shared_ptr<KeptBrowserSession> start(SessionToken first, std::optional<SessionsFileIdentity> seen = {}) {
    KeptSessionHooks hooks;
    hooks.on_ended = [this](const std::shared_ptr<KeptSession>&, SessionEndReason reason) {
      recorded.add("ended " + session_end_reason_name(reason));
    };
    hooks.token_changed = [this](const std::shared_ptr<KeptSession>&, const SessionToken& changed) {
      recorded.add("token " + changed.access_token);
    };
    hooks.follow_role = [this](const std::shared_ptr<KeptSession>&, uint32_t role) {
      recorded.add("follow " + std::to_string(role));
    };
    return start_kept_session(OpenedSession{seen, "work", std::move(first), deps}, hooks);
  }

  std::atomic<double> now{1700000000};
  std::shared_ptr<ScriptedCalls> calls = std::make_shared<ScriptedCalls>();
  SessionDeps deps;
  Recorded recorded;
};

TEST_F(KeptSessionTest, FreshTokenRenewsAtThreeHundredSecondsLeftOnceForRacingCallers) {
  auto session = start(token(301));
  auto kept = session->fresh_token();
  ASSERT_TRUE(std::holds_alternative<SessionToken>(kept));
  EXPECT_EQ(std::get<SessionToken>(kept).access_token, "first");
  EXPECT_EQ(calls->count(), 0u);

  now = now.load() + 1;  // exactly 300 s left
  std::vector<std::thread> racers;
  std::vector<std::string> seen(2);
  for (int i = 0; i < 2; ++i) {
    racers.emplace_back([&, i] {
      auto fresh = session->fresh_token();
      if (auto* got = std::get_if<SessionToken>(&fresh)) seen[static_cast<size_t>(i)] = got->access_token;
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(seen[0], "renewed-1");
  EXPECT_EQ(seen[1], "renewed-1");
  EXPECT_EQ(calls->count(), 1u) << "the later caller finds the token fresh";
  EXPECT_FALSE(calls->runs()[0].renew) << "only a rejected token asks the tool to renew";
  session->end();
}

TEST_F(KeptSessionTest, KeeperRenewsAnExpiringTokenAndHandsItOn) {
  deps.keeper_wait = 20ms;
  auto session = start(token(600));
  now = now.load() + 300;
  ASSERT_TRUE(eventually([&] { return calls->count() >= 1; }));
  EXPECT_FALSE(calls->runs()[0].renew);
  EXPECT_TRUE(eventually([&] { return !recorded.copy().empty(); }));
  EXPECT_EQ(recorded.copy()[0], "token renewed-1");
  session->end();
}

TEST_F(KeptSessionTest, ARejectedTokenRenewsAtOnceAndASecondAskWithinTenSecondsDoesNot) {
  Clock::time_point base = Clock::now();
  std::atomic<int64_t> offset_ms{0};
  deps.monotonic = [&] { return base + std::chrono::milliseconds(offset_ms.load()); };
  auto session = start(token(3600));
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return calls->count() == 1; })) << "woken at once, not after the keeper's wait";
  EXPECT_TRUE(calls->runs()[0].renew);
  offset_ms = 9999;
  session->ask_renewal();
  EXPECT_FALSE(eventually([&] { return calls->count() > 1; }, 300ms));
  offset_ms = 10000;
  session->ask_renewal();
  EXPECT_TRUE(eventually([&] { return calls->count() == 2; }));
  session->end();
}

TEST_F(KeptSessionTest, FailedRenewalsAreRetriedOnTheScheduleAndASuccessResetsIt) {
  // Scripted before the start: the keeper renews a token expiring from the start at once.
  for (int i = 0; i < 4; ++i) calls->script(DesktopCallFailure{Kind::unreachable, ""});
  auto session = start(token(100));  // expiring from the start
  ASSERT_TRUE(eventually([&] { return calls->count() >= 5; }, 20s));
  auto runs = calls->runs();
  const std::chrono::milliseconds gaps[] = {100ms, 200ms, 400ms, 400ms};
  for (size_t i = 0; i < 4; ++i) EXPECT_GE(runs[i + 1].at - runs[i].at, gaps[i]) << "after failure " << i + 1;
  EXPECT_TRUE(session->kept()) << "an unreachable server does not end the session";
  session->end();
}

// A late retry delay far beyond the test's limit shows which step of the schedule a retry took.
TEST_F(KeptSessionTest, ASecondFailureRunAfterASuccessStartsAtTheFirstDelay) {
  deps.late_retry_delay = 60s;
  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  auto session = start(token(100));
  ASSERT_TRUE(eventually([&] { return calls->count() == 3; }, 20s)) << "two failures, then a success";
  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return calls->count() >= 6; }, 20s));
  auto runs = calls->runs();
  EXPECT_TRUE(runs[3].renew) << "the asked renewal";
  EXPECT_GE(runs[4].at - runs[3].at, 100ms);
  session->end();
}

TEST_F(KeptSessionTest, AClosedGateIsRetriedAtTheKeepersPaceWithoutCountingAsAFailure) {
  deps.keeper_wait = 50ms;
  deps.retry_delays = {100ms, 60s};
  deps.late_retry_delay = 60s;
  calls->script(DesktopCallFailure{Kind::gate_closed, ""});
  calls->script(DesktopCallFailure{Kind::gate_closed, ""});
  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  auto session = start(token(100));
  ASSERT_TRUE(eventually([&] { return calls->count() >= 4; }, 20s))
      << "the failure after two closed gates waits the first delay, not a later one";
  auto runs = calls->runs();
  EXPECT_GE(runs[1].at - runs[0].at, 50ms);
  EXPECT_GE(runs[3].at - runs[2].at, 100ms);
  EXPECT_TRUE(session->kept());
  session->end();
}

// A tool handing out tokens that are already close to expiry is not run back to back.
TEST_F(KeptSessionTest, RenewalsOfShortLivedTokensKeepTheFirstRetryDelayApart) {
  calls->lifetime = 100;
  deps.keeper_wait = 20ms;
  auto session = start(token(100));
  ASSERT_TRUE(eventually([&] { return calls->count() >= 3; }, 20s));
  auto runs = calls->runs();
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(runs[i].at - runs[i - 1].at, 100ms);
  session->end();
}

// sessions.json as a probe sees it: each write gives a new size, and the probe counts its own use,
// one per keeper pass, so a test can let passes go by without sleeping.
struct SessionsFile {
  std::atomic<uintmax_t> writes{1};
  std::atomic<bool> written_on_every_look{false};
  std::atomic<size_t> looks{0};
  SessionsProbe probe() {
    return [this] {
      ++looks;
      if (written_on_every_look) ++writes;
      return std::optional<SessionsFileIdentity>(SessionsFileIdentity{fs::file_time_type{}, writes.load()});
    };
  }
  // Lets the keeper make some passes: every pass without a scheduled retry looks once.
  void let_passes_go_by(size_t passes) {
    size_t until = looks.load() + passes;
    ASSERT_TRUE(eventually([&] { return looks.load() >= until; }));
  }
};

// A tool that stores every token it hands out rewrites sessions.json during each call. The call's
// own write is no reason to renew again, and renewals for writes from elsewhere keep their gap.
TEST_F(KeptSessionTest, ChangesOfSessionsJsonRenewAtMostOnceAGap) {
  struct RewritingCalls : ScriptedCalls {
    SessionsFile* file = nullptr;
    CallOutcome<SessionToken> token(const std::string& profile, bool renew, std::shared_ptr<CallCancel> cancel) override {
      ++file->writes;
      return ScriptedCalls::token(profile, renew, std::move(cancel));
    }
  };
  SessionsFile file;
  auto rewriting = std::make_shared<RewritingCalls>();
  rewriting->file = &file;
  rewriting->clock = [this] { return now.load(); };
  calls = rewriting;
  deps.calls = rewriting;
  deps.sessions_probe = file.probe();
  deps.keeper_wait = 10ms;
  Clock::time_point base = Clock::now();
  std::atomic<int64_t> offset_ms{0};
  deps.monotonic = [&] { return base + std::chrono::milliseconds(offset_ms.load()); };
  deps.sessions_gap = 5s;
  auto session = start(token(3600), deps.sessions_probe());
  file.let_passes_go_by(3);
  EXPECT_EQ(calls->count(), 0u) << "nothing changed since the session was opened";

  ++file.writes;  // a sign-in made elsewhere
  ASSERT_TRUE(eventually([&] { return calls->count() == 1; }));
  file.let_passes_go_by(20);
  EXPECT_EQ(calls->count(), 1u) << "the tool's own write during the renewal renews again";

  // Something keeps writing the file: one renewal per gap, however often the keeper looks.
  offset_ms = 5000;
  file.written_on_every_look = true;
  ASSERT_TRUE(eventually([&] { return calls->count() == 2; }));
  offset_ms = 9999;
  file.let_passes_go_by(20);
  EXPECT_EQ(calls->count(), 2u) << "two renewals for sessions.json less than the gap apart";
  offset_ms = 10000;
  EXPECT_TRUE(eventually([&] { return calls->count() == 3; }));

  // A rejected token is not held back by the gap.
  session->ask_renewal();
  EXPECT_TRUE(eventually([&] { return calls->count() == 4; }));
  EXPECT_TRUE(calls->runs()[3].renew);
  session->end();
}

TEST_F(KeptSessionTest, ASignInGoneElsewhereEndsTheSessionByItself) {
  struct Case {
    CallOutcome<SessionToken> answer;
    std::string event;
  };
  SessionToken other_sign_in = token(3600, 3, "other");
  other_sign_in.sign_in_id = "sign-in-2";
  SessionToken no_sign_in = token(3600, 3, "other");
  no_sign_in.sign_in_id.reset();
  const Case cases[] = {
      {other_sign_in, "ended ended_by_server"},
      {no_sign_in, "ended ended_by_server"},
      {DesktopCallFailure{Kind::not_signed_in, ""}, "ended ended_by_server"},
      {DesktopCallFailure{Kind::not_saved, ""}, "ended not_saved"},
  };
  for (const auto& c : cases) {
    recorded.events.clear();
    calls->script(c.answer);
    auto session = start(token(3600));
    auto outcome = session->renew(RenewKind::asked);
    EXPECT_TRUE(std::holds_alternative<RenewEnded>(outcome));
    EXPECT_FALSE(session->kept());
    EXPECT_EQ(recorded.copy(), std::vector<std::string>{c.event});
    auto after = session->fresh_token();
    ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(after));
    EXPECT_EQ(std::get<DesktopCallFailure>(after).user_text(), "the session is no longer kept");
  }
}

TEST_F(KeptSessionTest, ARoleMovedInARenewalIsFollowedAndASwitchClearsIt) {
  deps.keeper_wait = 20ms;
  calls->script(token(3600, 7, "role-seven"));
  auto session = start(token(3600, 3));
  session->ask_renewal();
  ASSERT_TRUE(eventually([&] { return !recorded.copy().empty(); }));
  EXPECT_EQ(recorded.copy(), std::vector<std::string>{"follow 7"}) << "the token goes by the follow path, not as a change";

  calls->script(token(3600, 9, "role-nine"));
  auto switched = session->switch_role(9);
  ASSERT_TRUE(std::holds_alternative<std::optional<uint32_t>>(switched));
  EXPECT_EQ(std::get<std::optional<uint32_t>>(switched), std::optional<uint32_t>(9));
  EXPECT_EQ(session->token().access_token, "role-nine");

  calls->script(DesktopCallFailure{Kind::unreachable, ""});
  auto refused = session->switch_role(4);
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(refused));
  EXPECT_TRUE(session->kept());
  session->end();
  session->ask_renewal();
  EXPECT_EQ(calls->count(), 3u) << "an ended session asks for nothing";
}

}  // namespace
}  // namespace brevora::testing
