#include <gtest/gtest.h>

#include <thread>

#include "session/desktop_session.h"
#include "session/session_index_watch.h"
#include "tests/test_support.h"

namespace brevora::testing {
namespace {

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event + " " + payload.dump());
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordingOpener : public UrlOpener {
 public:
  Done open(const std::string& url) override {
    opened.push_back(url);
    if (refuse) return fail("no browser");
    return {};
  }
  std::vector<std::string> opened;
  bool refuse = false;
};

SignInProgress approval(const std::string& code, const std::string& link) {
  SignInProgress progress;
  progress.user_code = code;
  progress.link = link;
  progress.expires_at = 1.5;
  return progress;
}

TEST(SignInInFlight, OnlyTheCurrentSignInReportsAndIsFinished) {
  auto events = std::make_shared<RecordingEvents>();
  auto sign_ins = std::make_shared<SignInInFlight>();
  RecordingOpener opener;
  sign_ins->cancel();  // nothing in flight: nothing happens
  EXPECT_FALSE(sign_ins->is_waiting());

  auto first = sign_ins->begin();
  auto first_progress = forward_sign_in_progress(events, sign_ins, first);
  EXPECT_EQ(open_approval_page(opener, *sign_ins).error(), "no sign-in is waiting for approval");
  SignInProgress switched;
  switched.switched_to = "https://brevora.example";
  first_progress(switched);  // before any approval: still told

  auto second = sign_ins->begin();
  EXPECT_TRUE(first->is_cancelled()) << "a second sign-in cancels the first";
  EXPECT_FALSE(second->is_cancelled());
  first_progress(approval("LATE", "https://brevora.example/late"));
  first_progress(switched);
  sign_ins->finish(first);
  EXPECT_TRUE(sign_ins->is_waiting()) << "the first one's finish leaves the second in place";

  auto second_progress = forward_sign_in_progress(events, sign_ins, second);
  second_progress(approval("ABCD", "https://brevora.example/approve"));
  EXPECT_EQ(events->events(), (std::vector<std::string>{
                                  R"(sign-in-switched-to "https://brevora.example")",
                                  R"(sign-in-code {"user_code":"ABCD","link":"https://brevora.example/approve","expires_at":1.5})"}));
  EXPECT_TRUE(open_approval_page(opener, *sign_ins));
  opener.refuse = true;
  EXPECT_EQ(open_approval_page(opener, *sign_ins).error(), "could not open the approval page: no browser");
  EXPECT_EQ(opener.opened, (std::vector<std::string>(2, "https://brevora.example/approve")));

  sign_ins->cancel();
  EXPECT_TRUE(second->is_cancelled());
  EXPECT_FALSE(sign_ins->is_waiting());
}

// Through the fake tool: the first sign-in's tool is stopped when a second begins, and the approval
// it would print later never reaches the window.
TEST(SignInInFlight, ASecondSignInCancelsTheFirstWhoseLateApprovalIsNotEmitted) {
  TempDir config;
  write_scenario(config.path(), {{"auth", {{"desktop-sign-in",
                                            {{{"delay_ms", 1500},
                                              {"stdout", {R"({"user_code":"LATE","link":"https://b.example","expires_at":1})"}},
                                              {"hang", true}},
                                             {{"stdout", {R"({"user_code":"NEW","link":"https://b.example","expires_at":1})"}},
                                              {"hang", true}}}}}}});
  ResolvedCli cli = fake_cli(config.path());
  DesktopCallTimings timings;
  timings.poll = 20ms;
  CliSessionCalls calls(LaunchGate::create(), nullptr, std::make_shared<DesktopChildren>(), &cli, timings);
  auto events = std::make_shared<RecordingEvents>();
  auto sign_ins = std::make_shared<SignInInFlight>();

  auto first = sign_ins->begin();
  CallOutcome<SessionToken> first_outcome = DesktopCallFailure::failed("not run");
  std::thread first_call([&] {
    first_outcome = calls.sign_in("work", "https://b.example", forward_sign_in_progress(events, sign_ins, first), first);
  });
  ASSERT_TRUE(eventually([&] { return !read_records(config.path(), "auth").empty(); }));
  auto second = sign_ins->begin();
  first_call.join();
  ASSERT_TRUE(std::holds_alternative<DesktopCallFailure>(first_outcome));
  EXPECT_EQ(std::get<DesktopCallFailure>(first_outcome).kind, DesktopCallFailure::Kind::cancelled);
  std::thread canceller([&] {
    eventually([&] { return sign_ins->approval_link().has_value(); });
    sign_ins->cancel();
  });
  auto second_outcome =
      calls.sign_in("work", "https://b.example", forward_sign_in_progress(events, sign_ins, second), second);
  canceller.join();
  EXPECT_EQ(std::get<DesktopCallFailure>(second_outcome).kind, DesktopCallFailure::Kind::cancelled);
  auto emitted = events->events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_NE(emitted[0].find("\"NEW\""), std::string::npos) << emitted[0];
}

// A sign-in made in a terminal is told once; the program's own is not told while in flight.
TEST(SessionIndexWatch, TellsATerminalSignInButNotTheProgramsOwnInFlight) {
  TempDir config;
  ResolvedCli cli = fake_cli(config.path());
  auto gate = LaunchGate::create();
  SessionIndexWatch watch(sessions_file_probe(config.path()));
  SignInInFlight sign_ins;
  watch.note_seen();
  auto terminal = run_cli(cli, *gate, {"auth", "desktop-sign-in", "--profile", "t", "--endpoint", "https://b.example",
                                       "--exit-with-parent", std::to_string(::getpid())},
                          "brevora auth desktop-sign-in");
  ASSERT_TRUE(terminal) << terminal.error();
  EXPECT_TRUE(sessions_written(watch, sign_ins.is_waiting()));
  EXPECT_FALSE(sessions_written(watch, sign_ins.is_waiting()));

  auto own = sign_ins.begin();
  CliSessionCalls calls(gate, nullptr, std::make_shared<DesktopChildren>(), &cli);
  auto token = calls.sign_in("w", "https://b.example", nullptr, own);
  ASSERT_TRUE(std::holds_alternative<SessionToken>(token));
  EXPECT_FALSE(sessions_written(watch, sign_ins.is_waiting())) << "the program's own sign-in is in flight";
  sign_ins.finish(own);
  EXPECT_TRUE(sessions_written(watch, sign_ins.is_waiting())) << "told once it has left";
}

}  // namespace
}  // namespace brevora::testing
