// The install's teardown through the controller: the gate, the stop, running launches, the
// deadline, the reopen wait and the texts of each failure. Deadlines are injected whole seconds,
// short enough that the table runs in seconds; the texts read the injected values.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "tests/test_support.h"
#include "updates/app_updates.h"
#include "updates/download_retry.h"
#include "updates/update_teardown.h"

namespace brevora {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Offers 0.8.0 and delivers it at once.
class InstantFeed : public UpdateFeed {
 public:
  UpdaterCheck Check() const override { return {CheckResult::available, OfferedUpdate{"0.8.0", std::nullopt, {}}, {}}; }
  // Reports no progress and succeeds at once. The bytes "installer" are what the host is later
  // expected to receive.
  UpdaterDownload Download(const OfferedUpdate&,
                           const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>&) const override {
    return {DownloadFailure::none, {}, "installer"};
  }
};

// Lines from every thread of the install, in the order they were written.
class Lines {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy, so callers can walk through the lines while other threads go on adding.
  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Finds the first line that begins with `start`, so lines ending in a measured time can be found
  // too. Tests compare two indexes to prove the order of events. It takes no lock of its own,
  // because all() locks the same non-recursive mutex.
  std::optional<std::size_t> index_of(const std::string& start) const {
    auto copy = all();
    for (std::size_t i = 0; i < copy.size(); ++i) {
      if (copy[i].rfind(start, 0) == 0) return i;
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A stop the test ends when it wants.
struct HeldStop {
  std::promise<void> release;
  // Initialised from `release`, which must stay declared above it. The promise can be fulfilled
  // once, and a shared future lets more than one wait see that.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
};

// The program's install side with the tree step replaced: the teardown and reopen are the real ones.
class TestHost : public HostShell {
 public:
  TestHost(HostShellOptions options, std::optional<std::string> install_failure)
      : HostShell(std::move(options)), install_failure_(std::move(install_failure)) {}
  // Keeps the bytes before it decides on failure, so a test can see what reached the tree step.
  Done install_update(const OfferedUpdate&, const std::string& bytes) override {
    installed_bytes = bytes;
    if (install_failure_) return fail(*install_failure_);
    return {};
  }
  // Only notes the request, so the test process goes on and can look at the state afterwards.
  void restart_into_new_version() override { restarted = true; }
  std::string installed_bytes;
  std::atomic<bool> restarted{false};

 private:
  std::optional<std::string> install_failure_;
};

// make() wires the gate, the teardown, the host and the controller together; ready() then brings
// the controller to the point where Install() is accepted. From there an install closes the gate,
// runs the given stop, waits for running launches, and then either reaches the tree step or fails
// and reopens the gate.
class InstallTeardownTest : public ::testing::Test {
 protected:
  void make(std::function<Done()> stop, std::optional<std::string> install_failure = std::nullopt,
            std::chrono::seconds deadline = 1s) {
    TeardownOptions t;
    t.gate = gate;
    t.stop_sidecar = std::move(stop);
    // The callbacks hold their own pointer to the Lines current at this moment. A stop that is
    // still running can therefore log after the fixture moved on, and a test that wants fresh
    // lines must replace them before make().
    t.log = [lines = lines](const std::string& line) { lines->add(line); };
    t.deadline = deadline;
    t.reopen_wait = 1s;
    teardown = std::make_shared<TeardownState>(std::move(t));
    HostShellOptions h;
    h.teardown = teardown;
    h.log = std::make_shared<UpdateLog>([lines = lines](const std::string& line) { lines->add(line); });
    host = std::make_shared<TestHost>(std::move(h), std::move(install_failure));
    AppUpdatesOptions o;
    o.feed = std::make_shared<InstantFeed>();
    o.log = [lines = lines](const std::string& line) { lines->add(line); };
    o.enabled = true;
    o.retry_schedule = download_retry_schedule();
    o.host = host;
    updates = std::make_unique<AppUpdates>(std::move(o));
  }
  // Can be called again after a failed install, since a new check offers the update afresh.
  void ready() {
    updates->Check();
    ASSERT_FALSE(updates->Download());
    ASSERT_TRUE(std::holds_alternative<UpdateReady>(updates->State()));
  }
  // The returned stop shares ownership of `stop`, so it may outlive the test body. It counts the
  // call before it waits, so a count of 1 tells the test that the stop has begun.
  std::function<Done()> held(const std::shared_ptr<HeldStop>& stop) {
    return [stop] {
      ++stop->calls;
      stop->released.wait();
      return Done{};
    };
  }
  std::string reason() const {
    auto state = updates->State();
    auto* failed = std::get_if<UpdateFailed>(&state);
    // Any other state comes back as a marked text, so a failed comparison shows which state it
    // was.
    return failed ? failed->reason : "not failed: " + update_state_diagnostic(state);
  }

  // Created once per test and kept across calls to make(), so a case that left it closed would
  // spoil the next one.
  std::shared_ptr<LaunchGate> gate = LaunchGate::create();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<TeardownState> teardown;
  std::shared_ptr<TestHost> host;
  std::unique_ptr<AppUpdates> updates;
};

TEST_F(InstallTeardownTest, WithNothingRunningTheInstallGoesOnAndRestarts) {
  // With null arguments there is nothing to stop, and the stop function reports success.
  make([] { return stop_sidecar_for_install(nullptr, nullptr); });
  ready();
  auto result = updates->Install();
  EXPECT_FALSE(result.refused);
  EXPECT_TRUE(result.restarting);
  EXPECT_TRUE(host->restarted);
  EXPECT_EQ(host->installed_bytes, "installer");
  // The gate stays closed: the program is about to end.
  EXPECT_TRUE(gate->is_closed());
  EXPECT_EQ(update_state_diagnostic(updates->State()), R"(Installing { version: "0.8.0" })");
  auto installing = lines->index_of("update: Installing");
  auto stopped = lines->index_of("update: everything from the shipped tree stopped in ");
  ASSERT_TRUE(installing && stopped);
  // The Installing state is logged before the teardown finishes, so the window can show it while
  // things are being stopped.
  EXPECT_LT(*installing, *stopped);
  EXPECT_FALSE(lines->index_of("update: not installed"));
}

// In the table, the first case fails because a launch is still running at the deadline, the next
// two because the stop itself fails or throws, and the last in the tree step after a teardown that
// succeeded. A thrown exception must turn into a reason text and not escape from Install().
TEST_F(InstallTeardownTest, EachFailureNamesItselfAndReopensTheGate) {
  struct Case {
    std::string what;
    std::function<Done()> stop;
    bool launch_running;
    std::optional<std::string> install_failure;
    std::string reason;
  } cases[] = {
      {"a tool run outlasts the deadline", [] { return Done{}; }, true, std::nullopt,
       "something Brevora started was still running after 1s; nothing was installed"},
      {"the server would not stop", [] { return Done(fail("the local server: could not reap it: gone")); }, false,
       std::nullopt, "Brevora could not stop what it runs (the local server: could not reap it: gone); nothing was installed"},
      {"the stop broke", []() -> Done { throw std::runtime_error("out of threads"); }, false, std::nullopt,
       "Brevora could not stop what it runs (the local server's stop did not finish: out of threads); nothing was "
       "installed"},
      {"the tree step failed", [] { return Done{}; }, false, std::string("the update holds no bin/brevora_desktop program"),
       "the update holds no bin/brevora_desktop program"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines = std::make_shared<Lines>();
    make(c.stop, c.install_failure);
    ready();
    std::optional<LaunchPermit> permit;
    // The permit stands for a running launch and is held until the end of this pass, so the wait
    // for launches runs into the 1s deadline. It is released before the next case starts.
    if (c.launch_running) permit.emplace(std::move(std::get<LaunchPermit>(gate->begin_launch())));
    auto result = updates->Install();
    EXPECT_FALSE(result.refused);
    EXPECT_FALSE(result.restarting);
    EXPECT_FALSE(host->restarted);
    EXPECT_EQ(reason(), c.reason);
    EXPECT_EQ(std::get<UpdateFailed>(updates->State()).stage, UpdateStage::install);
    // The stop had ended, so the gate is open before the failure is reported, launch or not.
    EXPECT_FALSE(gate->is_closed());
    auto reopened = lines->index_of("update: not installed; the sidecar may start again");
    auto failed = lines->index_of("update: Failed");
    ASSERT_TRUE(reopened && failed);
    // The gate must be open by the time the failure is announced, because whoever sees the failure
    // may want to start the sidecar again at once.
    EXPECT_LT(*reopened, *failed);
    // Only a teardown that succeeded logs its time.
    EXPECT_EQ(lines->index_of("update: everything from the shipped tree stopped in ").has_value(),
              c.install_failure.has_value());
    // Nothing is offered any more: the window has to check again.
    EXPECT_TRUE(updates->Install().refused);
  }
}

// The stop blocks past the 1s deadline, which fails the install, and then past the 1s reopen wait,
// which logs that it is still stopping. The gate stays closed, because opening it would let
// something start while the old stop is still at work.
TEST_F(InstallTeardownTest, AStopThatOutlastsTheReopenWaitKeepsTheGateUntilItEnds) {
  auto stop = std::make_shared<HeldStop>();
  make(held(stop));
  ready();
  EXPECT_FALSE(updates->Install().restarting);
  EXPECT_EQ(reason(), "something Brevora started was still running after 1s; nothing was installed");
  auto waited = lines->index_of("update: still stopping after 1s; nothing starts until it has");
  auto failed = lines->index_of("update: Failed");
  ASSERT_TRUE(waited && failed);
  EXPECT_LT(*waited, *failed);
  EXPECT_TRUE(gate->is_closed());

  // A second install while that stop still runs neither closes the gate again nor stops again.
  ready();
  const auto generation = teardown->generation();
  EXPECT_FALSE(updates->Install().restarting);
  EXPECT_EQ(reason(), kStillStoppingText);
  EXPECT_EQ(stop->calls, 1);
  // An unchanged generation shows that the second install did not begin a teardown of its own.
  EXPECT_EQ(teardown->generation(), generation);
  EXPECT_TRUE(gate->is_closed());

  // The earlier stop's end opens the gate.
  stop->release.set_value();
  // The gate opens when the earlier stop returns, outside any call made here, so the test polls
  // for it. The log line is polled separately, as it need not be there at the same moment.
  EXPECT_TRUE(eventually([&] { return !gate->is_closed(); }));
  EXPECT_TRUE(eventually([&] { return lines->index_of("update: not installed; the sidecar may start again").has_value(); }));
}

TEST_F(InstallTeardownTest, InstallIsRefusedUnlessAnUpdateIsReady) {
  auto stop = std::make_shared<HeldStop>();
  // The long deadline keeps the first install in its stopping phase until the test releases it.
  make(held(stop), std::nullopt, 60s);
  EXPECT_EQ(*updates->Install().refused, "no update is ready to install (Idle)");
  updates->Check();
  EXPECT_EQ(*updates->Install().refused, R"(no update is ready to install (Available { version: "0.8.0", notes: None }))");
  ASSERT_FALSE(updates->Download());
  // Install() blocks until the stop ends, so it runs on its own thread while the test tries a
  // second one.
  std::thread first([&] { EXPECT_TRUE(updates->Install().restarting); });
  // Waiting for the stop to begin makes sure that the thread's install came first; otherwise the
  // call below could be the one accepted.
  EXPECT_TRUE(eventually([&] { return stop->calls == 1; }));
  // A second click while the first install stops what runs.
  auto second = updates->Install();
  ASSERT_TRUE(second.refused);
  EXPECT_EQ(*second.refused, R"(no update is ready to install (Installing { version: "0.8.0" }))");
  EXPECT_EQ(update_state_diagnostic(updates->State()), R"(Installing { version: "0.8.0" })");
  // Must come before join(), since the thread is waiting for this release.
  stop->release.set_value();
  first.join();
  EXPECT_TRUE(host->restarted);
  EXPECT_EQ(stop->calls, 1);
}

}  // namespace
}  // namespace brevora
