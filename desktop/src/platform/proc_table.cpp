/*
 * Everything here is read afresh from /proc, with no state kept between calls. read_stat takes one
 * process's state, parent and session from its stat line, and the listings and the walks along
 * parent links are built on it. Processes come and go during a scan, so one that cannot be read is
 * skipped in a listing and counts as a "no" in a yes-or-no question.
 */
#include "platform/proc_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace brevora::platform {
namespace {

struct StatLine {
  pid_t ppid = 0;
  pid_t session = 0;
  char state = '?';
};

// Reads the state and parent from /proc/<pid>/stat; the command name may hold spaces and parentheses,
// so the fields are taken after the last ')'.
std::optional<StatLine> read_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The fields needed stand near the start of the line, so it does no harm when the rest is cut
  // off.
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  char* close_paren = std::strrchr(buffer, ')');
  if (!close_paren || close_paren[1] == '\0') return std::nullopt;
  StatLine line;
  // For "42 (a) b) S 7 42 40 ..." the last ')' is followed by a space and the state S; strtol,
  // which skips leading spaces, then reads parent 7, group 42 and session 40 in turn.
  line.state = close_paren[2];
  char* next = nullptr;
  line.ppid = static_cast<pid_t>(std::strtol(close_paren + 3, &next, 10));
  std::strtol(next, &next, 10);  // the process group
  line.session = static_cast<pid_t>(std::strtol(next, nullptr, 10));
  return line;
}

// X marks a process that is already dead, which counts here like a zombie.
bool is_zombie(const StatLine& line) { return line.state == 'Z' || line.state == 'X'; }

// Reads /proc/<pid>/environ whole (up to 4 MiB, far beyond any real environment).
std::optional<std::string> read_environment(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked before the append, so the text can pass 4 MiB by up to one buffer. A
    // longer environment is cut there, and a read error likewise ends the loop with what was read
    // so far.
    if (n <= 0 || bytes.size() > (4u << 20)) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// The owner of the /proc/<pid> directory is compared with the effective user; a process that is
// gone gives false.
bool owned_by_this_user(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d", static_cast<int>(pid));
  struct stat info {};
  return ::stat(path, &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

bool has_environment(pid_t pid, const std::string& entry) {
  auto stat = read_stat(pid);
  if (!stat || is_zombie(*stat) || !owned_by_this_user(pid)) return false;
  auto environment = read_environment(pid);
  if (!environment) return false;
  // Entries are separated by NUL bytes; match whole entries only.
  size_t at = 0;
  while (at < environment->size()) {
    size_t end = environment->find('\0', at);
    if (end == std::string::npos) end = environment->size();
    // With "A=1", NUL, "B=2", NUL the entries compared are bytes 0 to 2 and 4 to 6, and at then
    // reaches the size, 8. Comparing the full length keeps "A=1" from matching "A=12".
    if (environment->compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::optional<std::vector<ProcessEntry>> process_table() {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::nullopt;
  std::vector<ProcessEntry> table;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only wholly numeric names are processes; "self" or "meminfo" stops strtol before the end of
    // the name.
    if (*end != '\0' || pid <= 0) continue;
    auto stat = read_stat(static_cast<pid_t>(pid));
    if (!stat) continue;
    table.push_back(ProcessEntry{static_cast<pid_t>(pid), stat->ppid, stat->session, is_zombie(*stat)});
  }
  ::closedir(dir);
  return table;
}

std::optional<ProcessEntry> process_entry(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return ProcessEntry{pid, stat->ppid, stat->session, is_zombie(*stat)};
}

std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  // Tells "no children" from "no children files": one file opened is enough to trust an empty list
  // and not scan the whole table.
  bool listed = false;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return children;
  while (dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    char path[320];
    // Each thread's file names only the children attached to that thread, so all the threads have
    // to be gone through.
    std::snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    listed = true;
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const char* at = text.c_str();
    for (;;) {
      char* end = nullptr;
      long pid = std::strtol(at, &end, 10);
      // No digits were left to read: "12 34 " gives 12 and 34, and the trailing space ends the
      // loop.
      if (end == at) break;
      if (pid > 0) children.push_back(static_cast<pid_t>(pid));
      at = end;
    }
  }
  ::closedir(tasks);
  if (listed) return children;
  // A kernel without the children files: the whole table, by parent.
  pid_t self = ::getpid();
  for (const auto& entry : process_table().value_or(std::vector<ProcessEntry>{})) {
    if (entry.parent == self) children.push_back(entry.pid);
  }
  return children;
}

std::optional<std::vector<pid_t>> living_descendants(pid_t root) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::nullopt;
  // One pass over /proc records the parent links, and the tree is then walked in memory, so each
  // process is read once however deep it lies.
  std::unordered_multimap<pid_t, pid_t> children;
  std::unordered_map<pid_t, char> states;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    auto stat = read_stat(static_cast<pid_t>(pid));
    if (!stat) continue;
    children.emplace(stat->ppid, static_cast<pid_t>(pid));
    states[static_cast<pid_t>(pid)] = stat->state;
  }
  ::closedir(dir);
  std::vector<pid_t> result;
  std::vector<pid_t> queue{root};
  while (!queue.empty()) {
    pid_t parent = queue.back();
    queue.pop_back();
    auto range = children.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
      // A zombie has ended; it only waits for the holder to reap it.
      if (states[it->second] != 'Z' && states[it->second] != 'X') result.push_back(it->second);
      // A zombie is left out of the result but still queued, so that processes recorded beneath it
      // are found.
      queue.push_back(it->second);
    }
  }
  return result;
}

// Climbs from the parent of pid, so root does not count as its own descendant. Each step reads
// /proc anew while parents may change, hence the bound on the depth.
bool is_living_descendant(pid_t pid, pid_t root) {
  auto first = read_stat(pid);
  if (!first || first->state == 'Z' || first->state == 'X') return false;
  pid_t current = first->ppid;
  for (int depth = 0; depth < 4096 && current > 1; ++depth) {
    if (current == root) return true;
    auto stat = read_stat(current);
    if (!stat) return false;
    current = stat->ppid;
  }
  // The loop also stops at pid 1 or 0 without comparing it, so a root of 1 is matched here.
  return current == root;
}

}  // namespace brevora::platform
