#include <gtest/gtest.h>

#include <future>

#include "launch_gate.h"
#include "runtime.h"

namespace brevora {
namespace {

using namespace std::chrono_literals;

TEST(AsyncRuntime, BlockingWorkHandsItsResultToATask) {
  AsyncRuntime runtime;
  std::promise<std::pair<int, std::thread::id>> result;
  std::thread::id worker;
  runtime.spawn_blocking(
      [&] {
        worker = std::this_thread::get_id();
        return 41 + 1;
      },
      [&](int value) { result.set_value({value, std::this_thread::get_id()}); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(60s), std::future_status::ready);
  auto [value, task_thread] = future.get();
  EXPECT_EQ(value, 42);
  EXPECT_NE(task_thread, worker) << "the result comes back as a task, off the blocking pool";
}

TEST(AsyncRuntime, WaitWhileClosedSuspendsOnTheRuntimeTimer) {
  AsyncRuntime runtime(1, 1);
  auto gate = LaunchGate::create();
  gate->close();
  std::promise<void> opened;
  gate->wait_while_closed(runtime.executor(), [&] { opened.set_value(); });
  auto future = opened.get_future();
  EXPECT_EQ(future.wait_for(300ms), std::future_status::timeout);
  gate->reopen();
  EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace brevora
