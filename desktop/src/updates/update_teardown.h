#pragma once
// Before an update replaces the program's files, everything the program runs from its installed
// tree has to stop: the launch gate closes so nothing new starts, the local server (and the sign-in
// in flight) are stopped, and running launches of the command-line tool are waited for, all within
// one deadline. A failed install opens the gate again, but only once that stop has ended and only
// if no newer install began meanwhile (the generation tells): a late reopen never undoes a newer
// teardown.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launch_gate.h"
#include "outcome.h"
#include "updates/update_log.h"

namespace brevora {

class ServerState;
class SignInInFlight;

// The outcome of one stop: sent once, or never when its sender went away without one.
class StopChannel {
 public:
  void send(Done outcome);
  void drop_sender();
  //! Still running: no outcome yet and the sender is still there.
  bool running() const;
  //! The outcome, or none when the sender went away without one or the deadline passed first.
  std::optional<Done> wait_until(std::chrono::steady_clock::time_point deadline) const;
  //! Blocks until the stop has ended one way or the other.
  void wait_ended() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Done> outcome_;
  bool sender_gone_ = false;
};

struct TeardownOptions {
  std::shared_ptr<LaunchGate> gate;
  // Stops what the program runs; called on a thread of its own.
  std::function<Done()> stop_sidecar;
  // The shell log; may drop lines.
  std::function<void(const std::string&)> log;
  std::chrono::seconds deadline{120};
  std::chrono::seconds reopen_wait{30};
};

class TeardownState {
 public:
  explicit TeardownState(TeardownOptions options) : options_(std::move(options)) {}
  const TeardownOptions& options() const { return options_; }
  std::uint64_t generation() const;

 private:
  friend Done tear_down_for_install(const std::shared_ptr<TeardownState>& state, UpdateLog& log);
  friend void reopen_after_failed_install(const std::shared_ptr<TeardownState>& state);

  TeardownOptions options_;
  mutable std::mutex mutex_;
  std::shared_ptr<StopChannel> current_stop_;
  std::uint64_t generation_ = 0;
};

inline constexpr const char* kStillStoppingText =
    "Brevora is still stopping what it ran for the last update; nothing was installed";

// Closes the gate, stops what runs and waits for launches, within the deadline.
Done tear_down_for_install(const std::shared_ptr<TeardownState>& state, UpdateLog& log);

// Starts a stop on a thread of its own and gives the channel its outcome arrives on.
std::shared_ptr<StopChannel> begin_sidecar_stop(std::function<Done()> stop_sidecar);

// The program's stop: cancels the sign-in in flight and takes the local server out for the update.
// Without a server state there is nothing to stop.
Done stop_sidecar_for_install(ServerState* state, SignInInFlight* sign_ins);

// Opens the gate again once the latest stop has ended; waits for that at most the reopen wait.
void reopen_after_failed_install(const std::shared_ptr<TeardownState>& state);

}  // namespace brevora
