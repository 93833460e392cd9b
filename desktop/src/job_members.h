#pragma once
// The job of one confined child: the processes in it and the ones this program has ended.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "outcome.h"
#include "platform/job_holder.h"

namespace brevora {

struct EndedMember {
  pid_t pid;
  platform::UniqueFd pidfd;  // kept open so the process can still be waited for and its id is not reused
};

class JobMembers {
 public:
  explicit JobMembers(std::shared_ptr<platform::JobHolder> job) : job(std::move(job)) {}
  // Closing the job ends every process still in it.
  ~JobMembers() {
    if (job) job->close_job();
  }
  JobMembers(const JobMembers&) = delete;
  JobMembers& operator=(const JobMembers&) = delete;

  std::mutex ended_mutex;
  std::vector<EndedMember> ended;
  std::shared_ptr<platform::JobHolder> job;
};

Outcome<std::vector<pid_t>> job_member_pids(platform::JobHolder& job);
Done end_job_members(JobMembers& members);
Done end_job_members_and_wait(JobMembers& members, std::chrono::milliseconds limit);
Done terminate_job_object(platform::JobHolder& job);

}  // namespace brevora
