#pragma once
// The one gate every start of the command-line tool passes. Installing an update closes it, so no
// launch begins, then waits for the launches under way to end.
#include <asio/any_io_executor.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace brevora {

class LaunchGate;

// Held for the length of one launch; ending it (destroying it) counts one launch less.
class LaunchPermit {
 public:
  LaunchPermit(LaunchPermit&& other) noexcept = default;
  LaunchPermit& operator=(LaunchPermit&& other) noexcept;
  LaunchPermit(const LaunchPermit&) = delete;
  LaunchPermit& operator=(const LaunchPermit&) = delete;
  ~LaunchPermit() { release(); }
  void release();

 private:
  friend class LaunchGate;
  explicit LaunchPermit(std::shared_ptr<LaunchGate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<LaunchGate> gate_;
};

inline constexpr const char* kGateClosedText = "Brevora is installing an update";

class LaunchGate : public std::enable_shared_from_this<LaunchGate> {
 public:
  static std::shared_ptr<LaunchGate> create() { return std::shared_ptr<LaunchGate>(new LaunchGate()); }

  // A permit, or the refusal text when the gate is closed.
  std::variant<LaunchPermit, std::string> begin_launch();
  bool is_closed() const;
  void close();
  void reopen();
  // Blocks until no launch runs or the limit has passed; true when none runs.
  bool wait_for_launches(std::chrono::steady_clock::duration limit);
  // Calls done on the executor once the gate is open, looking again every 100 ms; never blocks a thread.
  void wait_while_closed(asio::any_io_executor executor, std::function<void()> done,
                         std::chrono::milliseconds poll = std::chrono::milliseconds(100));
  std::size_t running() const;

 private:
  friend class LaunchPermit;
  LaunchGate() = default;
  void end_launch();

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t running_ = 0;
  std::condition_variable drained_;
};

}  // namespace brevora
