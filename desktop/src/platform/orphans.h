#pragma once
// This program as the child subreaper of everything it starts. A job's holder keeps the job's tree
// beneath it; when the holder itself is killed from outside, its children come to this program
// instead of to the system, where the job can still find and end them (job_holder). Whatever comes
// here and ends is reaped by a thread of this program, except the holders, whose exit their
// JobHolder waits for, and children of this program's own session, which the libraries that
// started them may be waiting for (they are reaped only once they have stayed unreaped a long while).
#include <sys/types.h>

#include <mutex>
#include <vector>

namespace brevora::platform {

// Makes this program a child subreaper and starts its reaper; once, at the first call.
void adopt_orphans();

// Held across the start of a holder and its registration, so the reaper never takes its exit.
std::unique_lock<std::mutex> lock_holders();
void register_holder(const std::unique_lock<std::mutex>& locked, pid_t holder);
void forget_holder(pid_t holder);

// Running children of this program from another session than its own that are no holder: orphans
// of jobs whose holder was killed, which no job could show to be its own.
std::vector<pid_t> foreign_children();

// Reaps the adopted children that have ended; the reaper thread calls it every second.
void reap_adopted();

}  // namespace brevora::platform
