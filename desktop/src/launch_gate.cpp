/*
 * Counts the launches under way and can refuse new ones. A permit from begin_launch stands for one
 * launch until it is released, and one mutex guards both the flag and the count. Close the gate
 * before calling wait_for_launches, or a new launch may start as soon as it returns.
 */
#include "launch_gate.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace brevora {

LaunchPermit& LaunchPermit::operator=(LaunchPermit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void LaunchPermit::release() {
  // Moving the pointer out first makes a second release do nothing.
  if (auto gate = std::move(gate_)) gate->end_launch();
}

std::variant<LaunchPermit, std::string> LaunchGate::begin_launch() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested and counted under one lock, so once close has returned, a launch let through before it
  // is already in the count.
  if (closed_) return std::string(kGateClosedText);
  ++running_;
  return LaunchPermit(shared_from_this());
}

void LaunchGate::end_launch() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  if (running_ == 0) drained_.notify_all();
}

bool LaunchGate::is_closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void LaunchGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void LaunchGate::reopen() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

std::size_t LaunchGate::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool LaunchGate::wait_for_launches(std::chrono::steady_clock::duration limit) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_ > 0) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= limit) break;
    // Each wake works out the time left anew, so early wakes do not stretch the limit.
    drained_.wait_for(lock, limit - elapsed);
  }
  return running_ == 0;
}

namespace {

void look_again(std::shared_ptr<LaunchGate> gate, asio::any_io_executor executor, std::function<void()> done,
                std::chrono::milliseconds poll) {
  if (!gate->is_closed()) {
    asio::post(executor, std::move(done));
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(executor, poll);
  // The handler holds the timer, which would otherwise be destroyed on return and cancel its wait.
  timer->async_wait([timer, gate, executor, done = std::move(done), poll](const std::error_code&) mutable {
    look_again(std::move(gate), executor, std::move(done), poll);
  });
}

}  // namespace

void LaunchGate::wait_while_closed(asio::any_io_executor executor, std::function<void()> done,
                                   std::chrono::milliseconds poll) {
  look_again(shared_from_this(), std::move(executor), std::move(done), poll);
}

}  // namespace brevora
