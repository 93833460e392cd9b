/*
 * Runs a command inside its own job and ends it together with whatever it started. spawn_confined
 * hands the held child's pipes, descriptors and job to a ConfinedChild, which owns them from then
 * on. Callers poll or wait for the exit code, while kill, stop and destruction deal with the job
 * first and the child after it. The reaped flag is shared by these paths and keeps the child's
 * status from being collected twice.
 */
#include "confined_child.h"

#include <algorithm>
#include <thread>
#include <variant>

#include "bundled.h"

namespace brevora {

ConfinedChild& ConfinedChild::operator=(ConfinedChild&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its record is overwritten. Self-assignment
    // must not get here, as it would kill the child being kept.
    release();
    child = std::move(other.child);
    job = std::move(other.job);
    exit_code = other.exit_code;
    reaped = other.reaped;
    stop_limit = other.stop_limit;
    other.reaped = true;
  }
  return *this;
}

ConfinedChild::~ConfinedChild() { release(); }

void ConfinedChild::release() {
  if (child.link) kill();
  job.reset();  // closing the job ends any member left
  child = ChildRecord{};
}

void ConfinedChild::poll_exit() {
  if (reaped || !child.link) return;
  if (auto status = child.link->child_status(false)) {
    exit_code = static_cast<uint32_t>(*status);
    reaped = true;
  }
}

std::optional<uint32_t> ConfinedChild::wait_until(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The child is looked at before the clock, so a limit of 0 still gives one look. With 120 ms
    // and a child that keeps running, the looks come at about 0, 50, 100 and 150 ms.
    poll_exit();
    if (exit_code) return exit_code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ConfinedChild::kill_and_reap_child() {
  if (reaped || !child.link) return;
  if (child.pidfd.valid()) platform::kill_by_pidfd(child.pidfd.get());
  child.link->child_status(true);
  reaped = true;
}

Done ConfinedChild::kill() {
  Done result;
  if (job) {
    // Both ways of ending the job are tried even if the first fails; of two failures the one from
    // terminate_job_object is returned.
    Done ended = end_job_members(*job);
    Done terminated = terminate_job_object(*job->job);
    if (!terminated) {
      result = terminated;
    } else if (!ended) {
      result = ended;
    }
  }
  kill_and_reap_child();
  return result;
}

Done ConfinedChild::stop() {
  std::unique_ptr<JobMembers> taken = std::move(job);
  Done result;
  bool job_failed = false;
  if (taken) {
    Done ended = end_job_members_and_wait(*taken, stop_limit);
    Done terminated = terminate_job_object(*taken->job);
    if (!ended) {
      result = ended;
      job_failed = true;
    } else if (!terminated) {
      result = terminated;
      job_failed = true;
    }
  }
  // After a job failure the blocking child_status(true) is left out, since the child may still be
  // running and the wait might not return.
  if (!job_failed && !reaped && child.link) {
    if (child.pidfd.valid()) platform::kill_by_pidfd(child.pidfd.get());
    child.link->child_status(true);
  }
  reaped = true;
  taken.reset();
  return result;
}

Outcome<ConfinedChild> spawn_confined(platform::Command command, const std::string& label) {
  command.no_window = true;
  std::string program = command.program;
  auto started = platform::start_held(command);
  if (auto* failure = std::get_if<platform::HoldFailure>(&started)) {
    if (!failure->confining) return fail(spawn_failure_text(program, label, failure->text));
    return fail(label + " was not started: it could not be confined (" + failure->text + ")");
  }
  auto& held = std::get<platform::HeldChild>(started);
  auto job = std::make_unique<JobMembers>(held.job);
  Done released = platform::release_held(held);
  if (!released) {
    // The program itself could not run; its job takes the held process with it.
    job.reset();
    // The job has to be closed before this wait, because the process is still held and would not
    // end by itself.
    held.job->child_status(true);
    return fail(spawn_failure_text(program, label, released.error()));
  }
  ChildRecord record;
  record.pid = held.pid;
  record.pidfd = std::move(held.pidfd);
  record.stdin_write = std::move(held.stdin_write);
  record.stdout_read = std::move(held.stdout_read);
  record.stderr_read = std::move(held.stderr_read);
  record.link = held.job;
  return ConfinedChild(std::move(record), std::move(job));
}

Outcome<platform::FinishedRun> run_confined_to_end(platform::Command command, const std::string& label,
                                                   std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  command.stdin_mode = platform::Stdio::null;
  command.stdout_mode = platform::Stdio::piped;
  command.stderr_mode = platform::Stdio::piped;
  const auto ends_at = Clock::now() + deadline;
  auto spawned = spawn_confined(std::move(command), label);
  if (!spawned) return fail(spawned.error());
  ConfinedChild child = spawned.take();
  // Once the child itself has ended, what it started gets a moment to let go of its pipes.
  std::optional<Clock::time_point> drain_until;
  // Reading is given up at ends_at, or two seconds after the child's exit is first noticed if that
  // is sooner. With a 60 s deadline, an exit noticed at 5 s sets the end at 7 s, and one at 59 s
  // leaves it at 60 s.
  auto give_up = [&] {
    const auto now = Clock::now();
    if (now >= ends_at) return true;
    if (!drain_until) {
      child.poll_exit();
      if (child.exit_code) drain_until = now + std::chrono::seconds(2);
    }
    return drain_until && now >= *drain_until;
  };
  platform::FinishedRun run;
  platform::read_outputs(std::move(child.child.stdout_read), std::move(child.child.stderr_read), run, give_up);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends_at - Clock::now());
  // The outputs can close while the child still runs, so the time left goes to waiting for its
  // exit. A negative remainder becomes 0.
  auto code = child.exit_code ? child.exit_code : child.wait_until(std::max(left, std::chrono::milliseconds(0)));
  if (!code) {
    child.stop();
    return fail(label + " did not finish within " + std::to_string(deadline.count() / 1000) +
                " s and was ended");
  }
  run.exit_code = static_cast<int>(*code);
  return run;  // leaving ends the job, and with it anything the run left behind
}

}  // namespace brevora
