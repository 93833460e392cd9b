// The install teardown and the reopen after a failed install.
#include "updates/update_teardown.h"

#include <exception>
#include <thread>

#include "server_state.h"
#include "session/session_layer.h"

namespace brevora {

// The first outcome wins: a second send, or one after drop_sender, stores nothing. A failure is an
// outcome too, so the test is whether one is present, not whether it is good. Setting sender_gone_
// here as well makes the channel's end final.
void StopChannel::send(Done outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!outcome_ && !sender_gone_) outcome_ = std::move(outcome);
  sender_gone_ = true;
  changed_.notify_all();
}

void StopChannel::drop_sender() {
  std::lock_guard<std::mutex> lock(mutex_);
  sender_gone_ = true;
  changed_.notify_all();
}

bool StopChannel::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !outcome_ && !sender_gone_;
}

// The predicate covers spurious wakeups and an end that came before the wait began. The outcome is
// copied out under the lock and stays in the channel, so asking again gives the same answer.
std::optional<Done> StopChannel::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return outcome_.has_value() || sender_gone_; });
  return outcome_;
}

void StopChannel::wait_ended() const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return outcome_.has_value() || sender_gone_; });
}

std::uint64_t TeardownState::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

// The thread is detached and shares ownership of the channel, so a stop that outlasts the caller's
// deadline still has somewhere to report.
std::shared_ptr<StopChannel> begin_sidecar_stop(std::function<Done()> stop_sidecar) {
  auto channel = std::make_shared<StopChannel>();
  try {
    std::thread([channel, stop_sidecar = std::move(stop_sidecar)] {
      // Whatever happens in the stop, its channel ends: the reopen task waits on it.
      struct DropOnExit {
        StopChannel& channel;
        ~DropOnExit() { channel.drop_sender(); }
      } guard{*channel};
      try {
        // An empty callback counts as a stop that succeeded. The guard's drop_sender after this
        // send leaves the stored outcome alone.
        channel->send(stop_sidecar ? stop_sidecar() : Done{});
      } catch (const std::exception& error) {
        channel->send(fail(std::string("the local server's stop did not finish: ") + error.what()));
      } catch (...) {
        channel->send(fail("the local server's stop did not finish: it ended abnormally"));
      }
    }).detach();
  } catch (const std::exception& error) {
    // Reached when the thread could not be started; without this send the channel would look
    // running forever and block later installs and the reopen.
    channel->send(fail(std::string("the server stop did not finish: ") + error.what()));
  }
  return channel;
}

Done stop_sidecar_for_install(ServerState* state, SignInInFlight* sign_ins) {
  if (!state) return {};
  state->log("update: stopping the sidecar to install");
  // The sign-in is cancelled before the server is taken out, and only when there is a server
  // state; sign_ins itself may be null.
  if (sign_ins) sign_ins->cancel();
  Done taken = state->take_for_update();
  if (!taken) return fail("the local server: " + taken.error());
  return {};
}

Done tear_down_for_install(const std::shared_ptr<TeardownState>& state, UpdateLog& log) {
  const auto started = log.now();
  const auto& options = state->options();
  const std::string outlasted = "something Brevora started was still running after " +
                                std::to_string(options.deadline.count()) + "s; nothing was installed";
  // Each return goes through here, so refusals are logged with their elapsed time as well as
  // successes.
  auto finish = [&](Done outcome) {
    log.torn_down(outcome, log.now() - started);
    return outcome;
  };
  std::shared_ptr<StopChannel> stop;
  {
    // The check, the gate, the generation and the new stop change under one lock, so a reopen sees
    // either the earlier teardown or this one whole. A refusal for a stop still running leaves the
    // gate and the generation as they were.
    std::lock_guard<std::mutex> lock(state->mutex_);
    if (state->current_stop_ && state->current_stop_->running()) return finish(fail(kStillStoppingText));
    options.gate->close();
    ++state->generation_;
    stop = begin_sidecar_stop(options.stop_sidecar);
    state->current_stop_ = stop;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  auto outcome = stop->wait_until(deadline);
  // Giving up does not end the stop: it goes on in its thread and current_stop_ still points to
  // it. The gate stays closed until reopen_after_failed_install runs.
  if (!outcome) return finish(fail(outlasted));
  if (!*outcome) return finish(fail("Brevora could not stop what it runs (" + outcome->error() + "); nothing was installed"));
  // Launches get only what the stop left of the one deadline: with 120 s and a stop of 50 s, 70 s
  // remain. An overrun is raised to zero.
  auto left = deadline - std::chrono::steady_clock::now();
  if (left < std::chrono::steady_clock::duration::zero()) left = std::chrono::steady_clock::duration::zero();
  if (!options.gate->wait_for_launches(left)) return finish(fail(outlasted));
  return finish({});
}

void reopen_after_failed_install(const std::shared_ptr<TeardownState>& state) {
  struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto finished = std::make_shared<Finished>();
  std::thread([state, finished] {
    std::uint64_t noted = 0;
    std::shared_ptr<StopChannel> stop;
    {
      std::lock_guard<std::mutex> lock(state->mutex_);
      // Generation and stop are read together so that they belong to the same teardown. With no
      // teardown so far, stop is null and there is no wait.
      noted = state->generation_;
      stop = state->current_stop_;
    }
    if (stop) stop->wait_ended();
    {
      std::lock_guard<std::mutex> lock(state->mutex_);
      // A newer teardown can begin between the end of the stop and this lock. If 3 was noted and
      // the generation is now 4, the gate belongs to that teardown and stays closed.
      if (state->generation_ == noted) state->options_.gate->reopen();
    }
    if (state->options_.log) state->options_.log("update: not installed; the sidecar may start again");
    std::lock_guard<std::mutex> lock(finished->mutex);
    finished->done = true;
    finished->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(finished->mutex);
  // Only the caller's wait is bounded; past it the detached thread keeps waiting and reopens the
  // gate later. It co-owns state and finished, so both outlive this call.
  if (!finished->changed.wait_for(lock, state->options_.reopen_wait, [&] { return finished->done; })) {
    lock.unlock();
    if (state->options_.log) {
      state->options_.log("update: still stopping after " + std::to_string(state->options_.reopen_wait.count()) +
                          "s; nothing starts until it has");
    }
  }
}

}  // namespace brevora
