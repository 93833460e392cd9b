/*
 * Checks that the launch gate counts each launch through its permit, refuses new ones while
 * closed, and lets two kinds of waiters go on: those waiting for running launches to end and those
 * waiting for the gate to open.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <thread>

#include "launch_gate.h"

namespace brevora {
namespace {

using namespace std::chrono_literals;

// For an open gate: on a refusal the variant holds a string and std::get throws.
LaunchPermit take(const std::shared_ptr<LaunchGate>& gate) { return std::get<LaunchPermit>(gate->begin_launch()); }

TEST(LaunchGate, ClosedGateRefusesWithoutCounting) {
  auto gate = LaunchGate::create();
  gate->close();
  // Closing twice needs one reopen below, so closings are not counted.
  gate->close();
  auto refused = gate->begin_launch();
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), "Brevora is installing an update");
  EXPECT_EQ(gate->running(), 0u);
  gate->reopen();
  auto permit = gate->begin_launch();
  EXPECT_TRUE(std::holds_alternative<LaunchPermit>(permit));
  EXPECT_EQ(gate->running(), 1u);
}

TEST(LaunchGate, WaitForLaunchesReturnsWhenTheLastPermitEnds) {
  auto gate = LaunchGate::create();
  EXPECT_TRUE(gate->wait_for_launches(0ms)) << "nothing running: true at once";
  std::vector<LaunchPermit> permits;
  for (int i = 0; i < 3; ++i) permits.push_back(take(gate));
  gate->close();
  EXPECT_FALSE(gate->wait_for_launches(0ms)) << "a zero limit while launches run";
  // Closing leaves the three permits valid, so the count falls to zero as this thread destroys
  // them, about 100 ms in all.
  std::thread releaser([&] {
    permits.pop_back();
    std::this_thread::sleep_for(50ms);
    permits.pop_back();
    std::this_thread::sleep_for(50ms);
    permits.pop_back();  // released on another thread than the one that began them
  });
  EXPECT_TRUE(gate->wait_for_launches(60s));
  releaser.join();
  EXPECT_EQ(gate->running(), 0u);

  // The new gate replaces the old one within the call, so the permit and the wait below belong to
  // the same gate.
  auto stuck = take(gate = LaunchGate::create());
  EXPECT_FALSE(gate->wait_for_launches(100ms)) << "a launch that never ends makes the wait give up";
}

TEST(LaunchGate, MovedPermitCountsOnce) {
  auto gate = LaunchGate::create();
  {
    LaunchPermit first = take(gate);
    // Both objects end with the block, yet the count must go from 1 to 0 just once.
    LaunchPermit moved = std::move(first);
    EXPECT_EQ(gate->running(), 1u);
  }
  EXPECT_EQ(gate->running(), 0u);
}

TEST(LaunchGate, WaitWhileClosedCompletesAfterReopen) {
  auto gate = LaunchGate::create();
  asio::io_context io;
  bool open_done = false;
  gate->wait_while_closed(io.get_executor(), [&] { open_done = true; });
  io.run();
  EXPECT_TRUE(open_done);

  // A run that finished for lack of work leaves the context stopped, and without the restart the
  // next run would return at once.
  io.restart();
  gate->close();
  std::atomic<bool> closed_done{false};
  gate->wait_while_closed(io.get_executor(), [&] { closed_done = true; }, 10ms);
  std::thread runner([&] { io.run(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(closed_done.load());
  gate->reopen();
  // The run returns when no work is left, so the join also waits for the handler.
  runner.join();
  EXPECT_TRUE(closed_done.load());
}

}  // namespace
}  // namespace brevora
