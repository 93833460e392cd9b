#pragma once
// Confinement of one child on Linux: a small holder process per child plays the part of a
// kill-on-close job. The holder makes itself a child subreaper, so everything the child starts,
// daemons that leave their session included, stays beneath it; it starts the child held before
// exec until it is told to go; it reports the child's wait status; and when its control socket
// closes (which also happens when this program dies by any means) it kills and reaps every
// process beneath it and exits.
//
// The holder can itself be killed from outside, which would set its whole tree free. This program
// is therefore a child subreaper too (orphans.h): the holder's children come to it. The job's
// members are then the processes of the holder's session, those carrying the job mark the child
// started with, and everything beneath them; this program stops them all and ends them. A member
// that left both the session and the mark and whose parent had ended cannot be told from a process
// this program never confined (the browser it opened, say): it is left alone, and the job reports
// that it cannot show its end. The holder shows as "brevora-job", not with this program's command
// line, so that a search for this program by its command line does not find (and kill) holders.
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outcome.h"
#include "platform/command.h"
#include "platform/unique_fd.h"

namespace brevora::platform {

class JobHolder {
 public:
  JobHolder(pid_t holder_pid, UniqueFd holder_pidfd, UniqueFd control, std::string mark);
  ~JobHolder();
  JobHolder(const JobHolder&) = delete;
  JobHolder& operator=(const JobHolder&) = delete;

  pid_t holder_pid() const { return holder_pid_; }
  // The environment entry every member of the job starts with ("BREVORA_DESKTOP_JOB=...").
  const std::string& mark() const { return mark_; }
  // Whether the holder is still running (it leaves only when the job is closed, or when killed).
  bool holder_alive() const;

  // The child's exit code as its holder reported it (a death by signal N reads 128 + N); none while
  // it runs. With wait, blocks until the holder reports or goes away. A holder that went away
  // without reporting was killed from outside: what is left of its job is ended then.
  std::optional<int> child_status(bool wait);

  // Every living process in the job (the holder itself excluded), or the failure text.
  Outcome<std::vector<pid_t>> member_pids() const;
  // Whether this very process is in the job now.
  bool holds(pid_t pid) const;
  // Kills every process in the job; the job stays usable. Fails when the holder is gone and a
  // member could not be ended.
  Done terminate_all();
  // Closes the job: the holder ends every member and exits. Safe to call twice.
  void close_job();

  // The first message of a new holder: the child's pid, or an error number with its stage.
  struct Hello {
    bool ok = false;
    pid_t pid = -1;
    int error_number = 0;
  };
  Hello read_hello();

 private:
  bool read_messages(bool block);  // false when the holder has gone away
  // For a job whose holder is gone: the processes of its session or with its mark, and everything
  // beneath them.
  Outcome<std::vector<pid_t>> orphaned_members() const;
  // Stops them all, then ends them; fails when one could not be ended.
  Done end_orphaned() const;
  // The same, failing too when a holder killed from outside may have left a process that no longer
  // shows as the job's.
  Done end_left_behind() const;
  void watch();

  pid_t holder_pid_;
  std::string mark_;
  UniqueFd holder_pidfd_;
  UniqueFd control_;
  std::mutex mutex_;
  std::string pending_;
  std::optional<int> status_;
  std::optional<pid_t> hello_pid_;
  std::optional<int> hello_error_;
  bool gone_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> killed_from_outside_{false};
  // Notices a holder killed from outside as soon as it dies and ends what it left behind.
  std::thread watcher_;
  UniqueFd wake_read_, wake_write_;
};

inline constexpr const char* kJobMarkName = "BREVORA_DESKTOP_JOB";

// A child started inside a new job, held before exec.
struct HeldChild {
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
  std::shared_ptr<JobHolder> job;
  UniqueFd go_write;
  UniqueFd exec_error_read;
};

struct HoldFailure {
  bool confining = false;  // false: the process could not be started; true: it could not be confined
  std::string text;
};

// Starts a holder and, beneath it, the command's child, which waits before exec.
std::variant<HeldChild, HoldFailure> start_held(const Command& command);
// Lets the held child exec; the failure is the operating-system error of its exec.
Done release_held(HeldChild& child);

// Makes holders started from now on find their children by walking /proc, as they do on a kernel
// without /proc/thread-self/children.
void find_children_by_scan(bool scan);

// Opens a pidfd for a process (none when it is gone).
UniqueFd open_pidfd(pid_t pid);
// Sends SIGKILL through a pidfd; false on failure (errno set).
bool kill_by_pidfd(int pidfd);
// Waits until the pidfd reports the process ended, at most timeout_ms (negative: no limit).
bool wait_pidfd(int pidfd, int timeout_ms);

}  // namespace brevora::platform
