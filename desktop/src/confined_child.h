#pragma once
// A child of the command-line tool started held, placed alone in a new job, then let go. Ending
// it ends everything it started, and if this program dies, its job ends them all.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "job_members.h"
#include "outcome.h"
#include "platform/command.h"

namespace brevora {

struct ChildRecord {
  pid_t pid = -1;
  platform::UniqueFd pidfd;
  platform::UniqueFd stdin_write;
  platform::UniqueFd stdout_read;
  platform::UniqueFd stderr_read;
  std::shared_ptr<platform::JobHolder> link;  // reports the child's exit
};

class ConfinedChild {
 public:
  ConfinedChild() = default;
  ConfinedChild(ChildRecord child, std::unique_ptr<JobMembers> job) : child(std::move(child)), job(std::move(job)) {}
  ConfinedChild(ConfinedChild&&) = default;
  ConfinedChild& operator=(ConfinedChild&& other) noexcept;
  ~ConfinedChild();

  // Asks without waiting whether the child has ended; records its exit code when it has.
  void poll_exit();
  std::optional<uint32_t> wait_until(std::chrono::milliseconds limit);
  Done kill();
  Done stop();

  ChildRecord child;
  std::unique_ptr<JobMembers> job;
  std::optional<uint32_t> exit_code;
  bool reaped = false;
  // How long stop gives the members of the job to end.
  std::chrono::milliseconds stop_limit{10000};

 private:
  void kill_and_reap_child();
  void release();
};

// Starts the command confined; the label names the launch in texts ("brevora app serve").
Outcome<ConfinedChild> spawn_confined(platform::Command command, const std::string& label);

// Runs the command confined with standard input empty, collecting both outputs. A run still going
// at the deadline is ended with everything it started and reported as failed, so a hung child can
// neither outlive this program nor hold a launch permit for ever.
Outcome<platform::FinishedRun> run_confined_to_end(platform::Command command, const std::string& label,
                                                   std::chrono::milliseconds deadline);

}  // namespace brevora
