/*
 * Kills the processes of a job one by one through pidfds and, when asked, waits until they are
 * gone. Each kill is recorded in the ended list of JobMembers; later passes use it to skip pids
 * already dealt with, and the waiting call to know whom to wait for. ended_mutex guards that list,
 * so end_members_locked must be called with it held. terminate_job_object is a separate step that
 * acts on the job as a whole.
 */
#include "job_members.h"

#include <algorithm>
#include <thread>

#include "platform/os_error.h"

namespace brevora {
namespace {

bool already_ended(const std::vector<EndedMember>& ended, pid_t pid) {
  return std::any_of(ended.begin(), ended.end(), [pid](const EndedMember& member) { return member.pid == pid; });
}

// One locked pass set: ends every member not ended yet, and goes again while a pass ended someone,
// since a member may have started others meanwhile.
Done end_members_locked(JobMembers& members) {
  for (;;) {
    auto pids = job_member_pids(*members.job);
    if (!pids) return fail(pids.error());
    bool ended_someone = false;
    for (pid_t pid : pids.value()) {
      // A killed member may still be listed for a while. Skipping it lets a pass find nobody new,
      // which is what ends the loop.
      if (already_ended(members.ended, pid)) continue;
      // Opened before the membership check, so the kill goes to the process behind the descriptor
      // even if the pid is reused after the check.
      platform::UniqueFd pidfd = platform::open_pidfd(pid);
      if (!pidfd.valid()) continue;
      // The pid may have been reused outside the job between the listing and the open.
      if (!members.job->holds(pid)) continue;
      if (!platform::kill_by_pidfd(pidfd.get())) continue;
      members.ended.push_back(EndedMember{pid, std::move(pidfd)});
      ended_someone = true;
    }
    if (!ended_someone) return {};
  }
}

std::string pid_list(const std::vector<pid_t>& pids) {
  std::string text = "[";
  for (size_t i = 0; i < pids.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(pids[i]);
  }
  return text + "]";
}

}  // namespace

Outcome<std::vector<pid_t>> job_member_pids(platform::JobHolder& job) { return job.member_pids(); }

Done end_job_members(JobMembers& members) {
  std::lock_guard<std::mutex> lock(members.ended_mutex);
  return end_members_locked(members);
}

Done end_job_members_and_wait(JobMembers& members, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    Done ended = end_job_members(members);
    if (!ended) return ended;
    std::vector<pid_t> still_running;
    {
      std::lock_guard<std::mutex> lock(members.ended_mutex);
      auto remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
      int remaining_ms = static_cast<int>(std::min<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count(), 0x7ffffffe));
      // The waits draw on one deadline: with a limit of 10000 ms and a first member that takes
      // 4000, the next gets about 6000.
      for (auto& member : members.ended) {
        if (!platform::wait_pidfd(member.pidfd.get(), remaining_ms)) still_running.push_back(member.pid);
        // Whatever is left of the time is shared by the following members too.
        remaining = std::max(Clock::duration::zero(), deadline - Clock::now());
        remaining_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count());
      }
    }
    // Listed again after the waits, because a member may have started another or may not have been
    // killed. Success needs both lists empty; otherwise the next round kills again.
    auto now_in_job = job_member_pids(*members.job);
    if (!now_in_job) return fail(now_in_job.error());
    if (still_running.empty() && now_in_job.value().empty()) return {};
    if (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // With 12 still running and 12 and 15 in the job, the text names [12, 15].
    for (pid_t pid : now_in_job.value()) {
      if (std::find(still_running.begin(), still_running.end(), pid) == still_running.end()) {
        still_running.push_back(pid);
      }
    }
    return fail("processes " + pid_list(still_running) + " had not all ended after " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s");
  }
}

Done terminate_job_object(platform::JobHolder& job) {
  Done done = job.terminate_all();
  if (!done) return fail("could not end the job object: " + done.error());
  return {};
}

}  // namespace brevora
