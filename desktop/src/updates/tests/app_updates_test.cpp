// The update controller: the feed check and the download with retries, against the loopback feed
// (real HTTPS, real signatures) and a scripted feed for progress; waits are recorded, not slept.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "tests/test_support.h"
#include "updates/app_updates.h"
#include "updates/download_retry.h"
#include "updates/tests/loopback_feed.h"
#include "updates/tests/update_keys.h"

namespace brevora {
namespace {

using testing::FeedAnswer;
using testing::LoopbackFeed;
using testing::MinisignKeys;
using testing::RecordingEvents;
using testing::TempDir;
using nlohmann::json;

// Drives the update controller through checks, downloads and periodic checks, and compares its
// state, its log lines and the "update-state" events it sends. publish() puts a signed installer
// and its description on the loopback feed, and controller() builds an AppUpdates whose events,
// log and waits land in the fixture's members. Tests call Check() before Download(), since a
// download is refused until an update has been offered. Later tests swap the loopback feed for
// scripted ones, where chunk sizes and check results are set by hand.
class AppUpdatesTest : public ::testing::Test {
 protected:
  AppUpdatesTest() : feed(tls.path().string()), keys(dir.path(), "release") {}

  // Without an argument the controller talks to the loopback feed over HTTPS. The log and sleep
  // callbacks write into this fixture, and the controller gets the recorder that `events` holds at
  // the time of the call, so a test that wants a fresh recorder replaces it first.
  std::unique_ptr<AppUpdates> controller(std::shared_ptr<const UpdateFeed> f = nullptr) {
    UpdaterSettings s = feed.updater_settings(keys.public_key());
    AppUpdatesOptions o;
    o.feed = f ? f : std::make_shared<UpdaterFeed>(s, std::nullopt);
    o.events = events;
    o.log = [this](const std::string& line) { lines.push_back(line); };
    o.enabled = true;
    o.retry_schedule = download_retry_schedule();
    o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    // A fixed clock lets the tests compare checked_at as exact text.
    o.wall_seconds = [] { return std::int64_t{1797294909}; };
    return std::make_unique<AppUpdates>(std::move(o));
  }

  // The size and signature are made from the same bytes that are served, and the signed comment
  // names the version, as verification demands. A second call replaces what the first one served,
  // because the paths stay the same.
  void publish(const std::string& version, const std::string& installer) {
    feed.serve("/files/installer.tar", FeedAnswer{200, installer});
    json build = {{"url", feed.url("/files/installer.tar")},
                  {"size", installer.size()},
                  {"signature", keys.sign(installer, "version:" + version)}};
    json doc = {{"version", version}, {"notes", nullptr}, {"builds", {{"linux-x86_64", build}}}};
    feed.serve("/desktop/latest/update.json", FeedAnswer{200, doc.dump()});
  }

  std::vector<json> states() const { return events->named("update-state"); }

  // The order of these members matters: `feed` is built from `tls` and `keys` from `dir`, and
  // members are constructed in the order they are declared.
  TempDir tls;
  TempDir dir;
  LoopbackFeed feed;
  MinisignKeys keys;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::vector<std::string> lines;
  std::vector<std::chrono::milliseconds> waits;
};

TEST_F(AppUpdatesTest, UpToDateAndAvailableWithNullNotes) {
  publish("0.7.1", "same");
  auto updates = controller();
  EXPECT_EQ(update_state_json(updates->Check()).dump(), R"({"state":"up_to_date","checked_at":"2026-12-15T00:35:09Z"})");
  publish("0.8.0", std::string(4000, 'n'));
  EXPECT_EQ(update_state_json(updates->Check()).dump(), R"({"state":"available","version":"0.8.0","notes":null})");
  // Two checks send two events each, "checking" and then the result. The download's first event is
  // therefore at index 4 below.
  ASSERT_EQ(states().size(), 4u);
  EXPECT_EQ(states()[0], json({{"state", "checking"}}));
  EXPECT_EQ(lines.back(), "update: 0.8.0 is available");

  EXPECT_FALSE(updates->Download());
  EXPECT_EQ(update_state_json(updates->State()).dump(), R"({"state":"ready","version":"0.8.0","notes":null})");
  // The first progress event goes out with nothing received and no total known yet.
  EXPECT_EQ(states()[4], json::parse(R"({"state":"downloading","version":"0.8.0","received":0,"total":null})"));
  // Ready is kept through a later check, and a second download is refused.
  EXPECT_TRUE(std::holds_alternative<UpdateReady>(updates->Check()));
  auto refused = updates->Download();
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, R"(no update is offered to download (Ready { version: "0.8.0", notes: None }))");
}

TEST_F(AppUpdatesTest, GatewayFailuresAreAskedAgainThreeTimesThenGiveUp) {
  publish("0.8.0", "x");
  // Replaces only the installer's answer; the description stays valid, so the check still offers
  // 0.8.0 and the failure falls in the download.
  feed.serve("/files/installer.tar", FeedAnswer{503, "busy"});
  auto updates = controller();
  updates->Check();
  EXPECT_FALSE(updates->Download());
  using namespace std::chrono_literals;
  // Three waits between tries make four requests: the first one and three repeats.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 5000ms, 10000ms}));
  EXPECT_EQ(feed.requests("/files/installer.tar"), 4);
  const std::string m = "Download request failed with status: 503 Service Unavailable";
  std::vector<std::string> expected = {"update: " + m + "; asking again in 2.0s", "update: " + m + "; asking again in 5.0s",
                                       "update: " + m + "; asking again in 10.0s", "update: " + m + "; not asked again"};
  // The last log line is not about retrying, so the range drops it and takes the four before it.
  std::vector<std::string> retry_lines(lines.end() - 5, lines.end() - 1);
  EXPECT_EQ(retry_lines, expected);
  // After a gateway failure the state carries a general sentence and the status goes to the log
  // alone. A 404 differs: its status text is the reason itself.
  EXPECT_EQ(update_state_json(updates->State()).dump(),
            R"({"state":"failed","version":"0.8.0","reason":"Something went wrong. Try again later.","stage":"download"})");
  // The feed's host must not show up in any log line, including those that quote a failed request.
  for (const auto& line : lines) EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
}

// A 404 is final: no wait is recorded and the installer is requested once.
TEST_F(AppUpdatesTest, NotFoundFailsAtOnce) {
  publish("0.8.0", "x");
  feed.serve("/files/installer.tar", FeedAnswer{404, "gone"});
  auto updates = controller();
  updates->Check();
  updates->Download();
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(feed.requests("/files/installer.tar"), 1);
  EXPECT_EQ(update_state_json(updates->State())["reason"], "Download request failed with status: 404 Not Found");
}

// Reports chunks as a transfer that announced `announced` bytes but sends `chunks`.
class ScriptedFeed : public UpdateFeed {
 public:
  ScriptedFeed(std::optional<std::uint64_t> announced, std::vector<std::uint64_t> chunks)
      : announced_(announced), chunks_(std::move(chunks)) {}
  UpdaterCheck Check() const override {
    return {CheckResult::available, OfferedUpdate{"0.8.0", "notes", {}}, {}};
  }
  UpdaterDownload Download(const OfferedUpdate&,
                           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& on_chunk)
      const override {
    // Each number is the size of one chunk, not a running sum, and the announced total goes along
    // unchanged even when the chunks exceed it.
    for (auto c : chunks_) on_chunk(c, announced_);
    return {DownloadFailure::none, {}, "bytes"};
  }

 private:
  std::optional<std::uint64_t> announced_;
  std::vector<std::uint64_t> chunks_;
};

// In the first case the sums are 10, 10, 25, 1000, 1500 and 2000. The empty chunk sends no event,
// and the sums past the announced 1000 are capped there and not repeated, which leaves 10, 25,
// 1000. With an announced size of 0 or none, progress is reported by the mebibyte: 1048575 stays
// silent, one more byte reports 1048576, and a single 3 MiB chunk gives one event, not three.
TEST_F(AppUpdatesTest, ProgressRisesAndStaysAtMostAHundredPercent) {
  struct Case {
    std::optional<std::uint64_t> announced;
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> reported;  // "received" of each progress event after the first
  } cases[] = {
      {1000, {10, 0, 15, 975, 500, 500}, {10, 25, 1000}},
      {0, {1048575, 1, 1048576}, {1048576, 2097152}},
      {std::nullopt, {3 << 20}, {3 << 20}},
  };
  for (const auto& c : cases) {
    // states() reads the current recorder, so a new one per case keeps out the events of the case
    // before. It has to be set before controller() copies the pointer.
    events = std::make_shared<RecordingEvents>();
    auto updates = controller(std::make_shared<ScriptedFeed>(c.announced, c.chunks));
    updates->Check();
    updates->Download();
    std::vector<std::uint64_t> reported;
    for (const auto& s : states()) {
      // Leaves out the opening event, whose count is zero.
      if (s["state"] == "downloading" && s["received"] != 0) {
        reported.push_back(s["received"]);
        EXPECT_EQ(s["total"], c.announced ? json(*c.announced) : json(nullptr));
      }
    }
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(states().back()["state"], "ready");
  }
}

TEST_F(AppUpdatesTest, OffOrBusyControllersAnswerWithoutChecking) {
  // `enabled` is left at its default, which is off. Such a controller answers "dev_build", sends
  // no event and refuses the download.
  AppUpdatesOptions off;
  off.feed = std::make_shared<ScriptedFeed>(std::nullopt, std::vector<std::uint64_t>{});
  off.events = events;
  AppUpdates disabled(off);
  EXPECT_EQ(update_state_json(disabled.Check()).dump(), R"({"state":"unavailable","reason":"dev_build"})");
  EXPECT_TRUE(states().empty());
  EXPECT_EQ(*disabled.Download(), "no update is offered to download (Unavailable { reason: DevBuild })");

  class Rejected : public ScriptedFeed {
   public:
    Rejected() : ScriptedFeed(std::nullopt, {}) {}
    // The inherited Check() would offer 0.8.0, so the failed state shows that a preparation
    // failure is reported instead of a check result.
    std::optional<std::string> PrepareFailure() const override { return "the endpoint is not https"; }
  };
  auto updates = controller(std::make_shared<Rejected>());
  EXPECT_EQ(update_state_json(updates->Check()).dump(),
            R"({"state":"failed","version":null,"reason":"the endpoint is not https","stage":"check"})");
}

// Counts the checks it answers.
class CountingFeed : public ScriptedFeed {
 public:
  CountingFeed() : ScriptedFeed(std::nullopt, {}) {}
  UpdaterCheck Check() const override {
    ++checks;
    return {CheckResult::up_to_date, std::nullopt, {}};
  }
  // Atomic because the test reads it while periodic checks may be adding to it, and mutable
  // because Check() is const.
  mutable std::atomic<int> checks{0};
};

TEST_F(AppUpdatesTest, PeriodicChecksRunAtOnceThenEveryPeriodUntilTheProgramEnds) {
  using namespace std::chrono_literals;
  auto feed = std::make_shared<CountingFeed>();
  std::shared_ptr<AppUpdates> updates = controller(feed);
  {
    // Leaving the scope destroys `periodic` and so ends the checks. That is why the count read
    // afterwards is stable enough to compare with.
    auto periodic = check_periodically(updates, 5ms);
    EXPECT_TRUE(testing::eventually([&] { return feed->checks >= 3; }));
  }
  const int seen = feed->checks;
  // Six hours away from the next check, the end of the program does not wait for it.
  {
    auto periodic = check_periodically(updates, std::chrono::hours(6));
    // With six hours between checks, exactly one more can only be the check made at the start.
    EXPECT_TRUE(testing::eventually([&] { return feed->checks == seen + 1; }));
  }
  EXPECT_EQ(feed->checks, seen + 1);

  AppUpdatesOptions off;
  off.feed = feed;
  auto disabled = std::make_shared<AppUpdates>(off);
  // For a controller that is switched off the feed is not asked, not even at the start.
  check_periodically(disabled, 1ms).reset();
  EXPECT_EQ(feed->checks, seen + 1);
}

}  // namespace
}  // namespace brevora
