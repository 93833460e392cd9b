#include "platform/job_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

extern "C" {
#include <sys/pidfd.h>
}

#include "platform/orphans.h"
#include "platform/os_error.h"
#include "platform/proc_table.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace brevora::platform {
namespace {

// Messages on the control socket, holder to program: a tag and a 32-bit value.
constexpr char kChildPid = 'P';
constexpr char kConfineFailed = 'F';
constexpr char kChildStatus = 'X';
// Program to holder.
constexpr char kTerminate = 'K';

struct Message {
  char tag;
  char pad[3];
  int32_t value;
};

// Fixed descriptor numbers inside the holder.
constexpr int kControlFd = 3;
constexpr int kGoFd = 4;
constexpr int kExecErrorFd = 5;

// ---- Holder side: runs in a forked copy of a threaded program, so only system calls from here on.

void send_message(char tag, int32_t value) {
  Message message{tag, {0, 0, 0}, value};
  ssize_t ignored = ::send(kControlFd, &message, sizeof message, MSG_NOSIGNAL);
  (void)ignored;
}

[[noreturn]] void held_child_main(const PreparedExec& exec) {
  sigset_t none;
  sigemptyset(&none);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close(kControlFd);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(kGoFd, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);  // the program gave the start up
  ::close(kGoFd);
  int error_number = 0;
  if (exec.working_directory && ::chdir(exec.working_directory->c_str()) != 0) {
    error_number = errno;
  } else {
    ::execve(exec.path.c_str(), exec.argv.data(), exec.envp.data());
    error_number = errno;
  }
  ssize_t ignored = ::write(kExecErrorFd, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

// Where this program's command line lies in its memory, found before any fork: the holder, a forked
// copy, overwrites its own copy of it with its name.
char* g_command_line = nullptr;
size_t g_command_line_size = 0;

void find_command_line() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string shown((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    char* first = program_invocation_name;  // glibc: argv[0] as the process received it
    // The arguments follow argv[0] in one block; take it only when it is exactly what /proc shows.
    if (first && !shown.empty() && std::memcmp(first, shown.data(), shown.size()) == 0) {
      g_command_line = first;
      g_command_line_size = shown.size();
    }
  });
}

void show_as_holder() {
  static const char name[] = "brevora-job";
  if (!g_command_line || g_command_line_size < sizeof name) return;
  std::memset(g_command_line, 0, g_command_line_size);
  std::memcpy(g_command_line, name, sizeof name);
}

// A mark no other job, of this run or any other, carries.
std::string new_job_mark() {
  std::random_device source;
  char text[40];
  std::snprintf(text, sizeof text, "%08x%08x%08x%08x", source(), source(), source(), source());
  return std::string(kJobMarkName) + "=" + text;
}

alignas(8) static char g_children_buffer[1 << 16];
bool g_scan_for_children = false;

long parse_number(const char* text, size_t length, size_t& at) {
  long value = -1;
  while (at < length && text[at] >= '0' && text[at] <= '9') {
    value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
    ++at;
  }
  return value;
}

// The parent of a process from /proc/<pid>/stat, read with system calls only; -1 when unknown.
pid_t parent_of(const char* pid_text) {
  char path[64] = "/proc/";
  size_t used = 6;
  for (size_t i = 0; pid_text[i] && used < sizeof path - 6; ++i) path[used++] = pid_text[i];
  const char* tail = "/stat";
  for (size_t i = 0; tail[i]; ++i) path[used++] = tail[i];
  path[used] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char stat[512];
  ssize_t n = ::read(fd, stat, sizeof stat);
  ::close(fd);
  if (n <= 0) return -1;
  ssize_t close_paren = n - 1;
  while (close_paren >= 0 && stat[close_paren] != ')') --close_paren;
  size_t at = static_cast<size_t>(close_paren) + 4;  // ") S " then the parent
  if (close_paren < 0 || at >= static_cast<size_t>(n)) return -1;
  return static_cast<pid_t>(parse_number(stat, static_cast<size_t>(n), at));
}

// Without /proc/thread-self/children (a kernel built without it), the children are found by
// walking /proc for processes whose parent is the holder.
int list_children_by_scan(pid_t* pids, int room) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  pid_t self = ::getpid();
  int count = 0;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, g_children_buffer, sizeof g_children_buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n && count < room;) {
      struct Entry {
        uint64_t inode;
        int64_t next;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      auto* entry = reinterpret_cast<Entry*>(g_children_buffer + offset);
      offset += entry->length;
      if (entry->name[0] < '0' || entry->name[0] > '9') continue;
      if (parent_of(entry->name) != self) continue;
      size_t at = 0;
      size_t name_length = 0;
      while (entry->name[name_length]) ++name_length;
      pids[count++] = static_cast<pid_t>(parse_number(entry->name, name_length, at));
    }
  }
  ::close(dir);
  return count;
}

// Lists the holder's direct children into pids; returns how many.
int list_children(pid_t* pids, int room) {
  int fd = g_scan_for_children ? -1 : ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return list_children_by_scan(pids, room);
  size_t used = 0;
  for (;;) {
    ssize_t n = ::read(fd, g_children_buffer + used, sizeof g_children_buffer - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used >= sizeof g_children_buffer - 1) break;
  }
  ::close(fd);
  int count = 0;
  for (size_t i = 0; i < used && count < room;) {
    if (g_children_buffer[i] >= '0' && g_children_buffer[i] <= '9') {
      pids[count++] = static_cast<pid_t>(parse_number(g_children_buffer, used, i));
    } else {
      ++i;
    }
  }
  return count;
}

void report_if_child(pid_t reaped, int status, pid_t child, bool& reported) {
  if (reaped == child && !reported) {
    reported = true;
    send_message(kChildStatus, exit_code_of_wait_status(status));
  }
}

// Kills and reaps everything beneath the holder. Orphans of killed processes come to the holder
// (it is their subreaper), so the loop goes on until no child is left at all.
void kill_everything(pid_t child, bool& reported) {
  static pid_t pids[4096];
  for (;;) {
    int count = list_children(pids, 4096);
    for (int i = 0; i < count; ++i) ::kill(pids[i], SIGKILL);
    int status = 0;
    pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return;  // ECHILD: nothing left
    }
    report_if_child(reaped, status, child, reported);
  }
}

[[noreturn]] void holder_main(int control, int go_read, int exec_error_write, int child_stdin,
                              int child_stdout, int child_stderr, const PreparedExec& exec) {
  // Lift every descriptor this holder needs above the fixed slots, then place them and close every
  // other descriptor inherited from the program (other children's pipes and control sockets).
  int lifted[6] = {control, go_read, exec_error_write, child_stdin, child_stdout, child_stderr};
  for (int& fd : lifted) {
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD, 64);
  }
  int null_fd = ::open("/dev/null", O_RDWR);
  int null_lifted = null_fd >= 0 ? ::fcntl(null_fd, F_DUPFD, 64) : -1;
  for (int slot = 0; slot < 3; ++slot) {
    int source = lifted[3 + slot];
    if (source == -2) source = null_lifted;  // the command asked for the null device
    if (source >= 0) ::dup2(source, slot);   // -1: inherit the program's own
  }
  ::dup2(lifted[0], kControlFd);
  ::dup2(lifted[1], kGoFd);
  ::dup2(lifted[2], kExecErrorFd);
  ::fcntl(kExecErrorFd, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, 6u, ~0u, 0u);

  ::setsid();
  ::prctl(PR_SET_NAME, "brevora-job", 0, 0, 0);
  show_as_holder();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    send_message(kConfineFailed, errno);
    ::_exit(1);
  }
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  int signal_fd = ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    send_message(kConfineFailed, errno);
    ::_exit(1);
  }

  pid_t child = ::fork();
  if (child == 0) held_child_main(exec);
  if (child < 0) {
    send_message(kConfineFailed, errno);
    ::_exit(1);
  }
  ::close(kGoFd);
  ::close(kExecErrorFd);
  int quiet = ::open("/dev/null", O_RDWR);
  for (int slot = 0; slot < 3; ++slot) ::dup2(quiet, slot);
  if (quiet > 2) ::close(quiet);
  send_message(kChildPid, child);

  bool reported = false;
  for (;;) {
    struct pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      struct signalfd_siginfo info;
      while (::read(signal_fd, &info, sizeof info) > 0) {
      }
      for (;;) {
        int status = 0;
        pid_t reaped = ::waitpid(-1, &status, WNOHANG);
        if (reaped <= 0) break;
        report_if_child(reaped, status, child, reported);
      }
    }
    if (fds[0].revents) {
      char command = 0;
      ssize_t n = ::recv(kControlFd, &command, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 1 && command == kTerminate) {
        kill_everything(child, reported);
        send_message(kTerminate, 0);
        continue;
      }
      // The job was closed, or the program is gone: nothing may outlive it.
      kill_everything(child, reported);
      ::_exit(0);
    }
  }
}

void reap_holder(pid_t pid, int pidfd) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0 &&
      info.si_pid == pid) {
    ::close(pidfd);
    forget_holder(pid);
    return;
  }
  // The holder is still killing its members; let a thread collect it so no zombie is left.
  std::thread([pid, pidfd] {
    siginfo_t waited{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &waited, WEXITED) != 0 &&
           errno == EINTR) {
    }
    ::close(pidfd);
    forget_holder(pid);
  }).detach();
}

bool signal_by_pidfd(int pidfd, int sig) { return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0; }

}  // namespace

void find_children_by_scan(bool scan) { g_scan_for_children = scan; }

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

bool kill_by_pidfd(int pidfd) { return signal_by_pidfd(pidfd, SIGKILL); }

bool wait_pidfd(int pidfd, int timeout_ms) {
  struct pollfd fd = {pidfd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&fd, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

JobHolder::JobHolder(pid_t holder_pid, UniqueFd holder_pidfd, UniqueFd control, std::string mark)
    : holder_pid_(holder_pid),
      mark_(std::move(mark)),
      holder_pidfd_(std::move(holder_pidfd)),
      control_(std::move(control)) {
  if (holder_pidfd_.valid() && make_pipe(wake_read_, wake_write_)) watcher_ = std::thread([this] { watch(); });
}

void JobHolder::watch() {
  struct pollfd fds[2] = {{holder_pidfd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  for (;;) {
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents) return;
    break;
  }
  // A holder leaves by itself only once its job is closed; any other death was not ordered.
  if (!closed_.load()) {
    killed_from_outside_ = true;
    Done ended = end_orphaned();
    (void)ended;  // what is left shows in the job's members, and stopping the child reports it
  }
}

bool JobHolder::holder_alive() const {
  // The holder is a child of this program and is reaped only when this object goes, so its pidfd
  // (and its pid) stay valid until then.
  return holder_pidfd_.valid() && !wait_pidfd(holder_pidfd_.get(), 0);
}

Outcome<std::vector<pid_t>> JobHolder::orphaned_members() const {
  auto failed_listing = [] {
    return fail("could not ask the job object what it holds: " + os_error_text(errno ? errno : EIO));
  };
  auto table = process_table();
  if (!table) return failed_listing();
  // Every member started in the holder's session (its pid is not reused while this object keeps it
  // unreaped) and with the job mark; the ones that left both are still found beneath those.
  std::unordered_multimap<pid_t, pid_t> children;
  std::vector<pid_t> members;
  for (const auto& entry : *table) {
    if (entry.zombie) continue;
    children.emplace(entry.parent, entry.pid);
    if (entry.pid == holder_pid_) continue;
    if (entry.session == holder_pid_ || has_environment(entry.pid, mark_)) members.push_back(entry.pid);
  }
  std::unordered_set<pid_t> seen(members.begin(), members.end());
  for (size_t i = 0; i < members.size(); ++i) {
    auto range = children.equal_range(members[i]);
    for (auto it = range.first; it != range.second; ++it) {
      if (seen.insert(it->second).second) members.push_back(it->second);
    }
  }
  return members;
}

Done JobHolder::end_orphaned() const {
  // Stopped first, all of them, so none can start another process while the others are ended.
  std::vector<std::pair<pid_t, UniqueFd>> stopped;
  for (;;) {
    auto members = orphaned_members();
    if (!members) return fail(members.error());
    std::vector<std::pair<pid_t, UniqueFd>> opened;
    for (pid_t pid : members.value()) {
      bool known = std::any_of(stopped.begin(), stopped.end(), [pid](const auto& held) { return held.first == pid; });
      if (known) continue;
      UniqueFd pidfd = open_pidfd(pid);
      if (pidfd.valid()) opened.emplace_back(pid, std::move(pidfd));
    }
    if (opened.empty()) break;
    // Asked again through the opened pidfds: a pid reused between the listing and the open is not
    // a member any more.
    auto again = orphaned_members();
    if (!again) return fail(again.error());
    for (auto& [pid, pidfd] : opened) {
      if (std::find(again.value().begin(), again.value().end(), pid) == again.value().end()) continue;
      signal_by_pidfd(pidfd.get(), SIGSTOP);
      stopped.emplace_back(pid, std::move(pidfd));
    }
    if (stopped.empty()) break;
    if (again.value().size() <= stopped.size()) {
      bool all = std::all_of(again.value().begin(), again.value().end(), [&](pid_t pid) {
        return std::any_of(stopped.begin(), stopped.end(), [pid](const auto& held) { return held.first == pid; });
      });
      if (all) break;
    }
  }
  std::vector<pid_t> failed;
  for (auto& [pid, pidfd] : stopped) {
    if (!kill_by_pidfd(pidfd.get()) && errno != ESRCH) failed.push_back(pid);
  }
  for (auto& [pid, pidfd] : stopped) {
    if (wait_pidfd(pidfd.get(), 1000)) continue;
    if (std::find(failed.begin(), failed.end(), pid) == failed.end()) failed.push_back(pid);
  }
  reap_adopted();
  if (failed.empty()) return {};
  std::string list;
  for (pid_t pid : failed) list += (list.empty() ? "" : ", ") + std::to_string(pid);
  return fail("could not end processes [" + list + "] of a job whose holder was killed");
}

Done JobHolder::end_left_behind() const {
  Done ended = end_orphaned();
  if (!ended || !killed_from_outside_) return ended;
  // The holder's own children came to this program; one that left the job's session and mark, and
  // whose parent had ended, cannot be told from a process this program never confined.
  auto unknown = foreign_children();
  if (unknown.empty()) return {};
  std::string list;
  for (pid_t pid : unknown) list += (list.empty() ? "" : ", ") + std::to_string(pid);
  return fail("could not show that every process of a job whose holder was killed ended: [" + list +
              "] came to this program from outside its jobs");
}

JobHolder::~JobHolder() {
  if (watcher_.joinable()) {
    wake_write_.reset();
    watcher_.join();
  }
  close_job();
  control_.reset();
  if (holder_pidfd_.valid()) reap_holder(holder_pid_, holder_pidfd_.release());
}

bool JobHolder::read_messages(bool block) {
  while (!gone_) {
    char buffer[256];
    ssize_t n = ::recv(control_.get(), buffer, sizeof buffer, block ? 0 : MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      gone_ = true;
      break;
    }
    if (n == 0) {
      gone_ = true;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    bool got_any = false;
    while (pending_.size() >= sizeof(Message)) {
      Message message;
      std::memcpy(&message, pending_.data(), sizeof message);
      pending_.erase(0, sizeof message);
      got_any = true;
      if (message.tag == kChildPid) hello_pid_ = message.value;
      if (message.tag == kConfineFailed) hello_error_ = message.value;
      if (message.tag == kChildStatus) status_ = message.value;
    }
    if (block && got_any) return true;
  }
  return false;
}

JobHolder::Hello JobHolder::read_hello() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!hello_pid_ && !hello_error_ && !gone_) read_messages(true);
  Hello hello;
  if (hello_pid_) {
    hello.ok = true;
    hello.pid = *hello_pid_;
  } else {
    hello.error_number = hello_error_ ? *hello_error_ : ECHILD;
  }
  return hello;
}

std::optional<int> JobHolder::child_status(bool wait) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!status_) read_messages(false);
  while (wait && !status_ && !gone_) read_messages(true);
  if (!status_ && gone_) {
    // The holder vanished without reporting: it was killed from outside and left its tree behind.
    // Nothing of the job may outlive it, the child included, which counts as killed.
    killed_from_outside_ = true;
    Done ended = end_orphaned();
    (void)ended;  // whatever is left shows in the job's members, where stopping it reports it
    status_ = 128 + SIGKILL;
  }
  return status_;
}

Outcome<std::vector<pid_t>> JobHolder::member_pids() const {
  auto members = living_descendants(holder_pid_);
  if (!members) return fail("could not ask the job object what it holds: " + os_error_text(errno ? errno : EIO));
  // Asked after the listing: a holder that died meanwhile has handed its tree to this program.
  if (holder_alive()) return *members;
  return orphaned_members();
}

bool JobHolder::holds(pid_t pid) const {
  if (is_living_descendant(pid, holder_pid_)) return true;
  if (holder_alive()) return false;
  auto members = orphaned_members();
  return members && std::find(members.value().begin(), members.value().end(), pid) != members.value().end();
}

Done JobHolder::terminate_all() {
  if (!holder_alive()) return end_left_behind();
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || gone_) return {};
  char command = kTerminate;
  if (::send(control_.get(), &command, 1, MSG_NOSIGNAL) != 1) return fail(last_os_error());
  return {};
}

void JobHolder::close_job() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_.exchange(true)) return;
    if (control_.valid()) ::shutdown(control_.get(), SHUT_WR);
  }
  // Closing ends every member; without a holder to do it, this program does.
  if (!holder_alive()) {
    Done ended = end_orphaned();
    (void)ended;
  }
}

std::variant<HeldChild, HoldFailure> start_held(const Command& given) {
  ignore_sigpipe();
  adopt_orphans();
  find_command_line();
  std::string mark = new_job_mark();
  Command command = given;
  size_t equals = mark.find('=');
  command.env_set.emplace_back(mark.substr(0, equals), mark.substr(equals + 1));
  PreparedExec exec = prepare_exec(command);
  HeldChild held;
  UniqueFd stdin_read, stdout_write, stderr_write, go_read, exec_error_write;
  auto os_failure = [](bool confining) { return HoldFailure{confining, last_os_error()}; };
  if (command.stdin_mode == Stdio::piped && !make_pipe(stdin_read, held.stdin_write)) return os_failure(false);
  if (command.stdout_mode == Stdio::piped && !make_pipe(held.stdout_read, stdout_write)) return os_failure(false);
  if (command.stderr_mode == Stdio::piped && !make_pipe(held.stderr_read, stderr_write)) return os_failure(false);
  if (!make_pipe(go_read, held.go_write) || !make_pipe(held.exec_error_read, exec_error_write)) {
    return os_failure(false);
  }
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return os_failure(true);
  UniqueFd control(sockets[0]), holder_end(sockets[1]);

  auto stdio_fd = [](Stdio mode, const UniqueFd& pipe_end) {
    if (mode == Stdio::piped) return pipe_end.get();
    return mode == Stdio::null ? -2 : -1;
  };
  int child_stdin = stdio_fd(command.stdin_mode, stdin_read);
  int child_stdout = stdio_fd(command.stdout_mode, stdout_write);
  int child_stderr = stdio_fd(command.stderr_mode, stderr_write);

  auto holders = lock_holders();
  pid_t holder = ::fork();
  if (holder == 0) {
    holder_main(holder_end.get(), go_read.get(), exec_error_write.get(), child_stdin, child_stdout, child_stderr,
                exec);
  }
  if (holder < 0) return os_failure(false);
  register_holder(holders, holder);
  holders.unlock();
  holder_end.reset();
  go_read.reset();
  exec_error_write.reset();
  stdin_read.reset();
  stdout_write.reset();
  stderr_write.reset();

  UniqueFd holder_pidfd = open_pidfd(holder);
  auto job = std::make_shared<JobHolder>(holder, std::move(holder_pidfd), std::move(control), std::move(mark));
  JobHolder::Hello hello = job->read_hello();
  if (!hello.ok) return HoldFailure{true, os_error_text(hello.error_number)};
  held.pid = hello.pid;
  held.pidfd = open_pidfd(hello.pid);
  if (!held.pidfd.valid()) return HoldFailure{true, last_os_error()};
  held.job = std::move(job);
  return held;
}

Done release_held(HeldChild& child) {
  char go = 'g';
  if (::write(child.go_write.get(), &go, 1) != 1) return fail(last_os_error());
  child.go_write.reset();
  int error_number = 0;
  size_t got = 0;
  while (got < sizeof error_number) {
    ssize_t n = ::read(child.exec_error_read.get(), reinterpret_cast<char*>(&error_number) + got,
                       sizeof error_number - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  child.exec_error_read.reset();
  if (got == sizeof error_number) return fail(os_error_text(error_number));
  return {};
}

}  // namespace brevora::platform
