#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/os_error.h"

extern char** environ;

namespace brevora::platform {

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

int exit_code_of_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

namespace {

std::string resolve_on_path(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return program;
}

}  // namespace

PreparedExec prepare_exec(const Command& command) {
  PreparedExec prepared;
  prepared.path = resolve_on_path(command.program);
  prepared.working_directory = command.working_directory;
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string item(*entry);
    std::string name = item.substr(0, item.find('='));
    bool removed = std::find(command.env_remove.begin(), command.env_remove.end(), name) !=
                   command.env_remove.end();
    bool replaced = std::any_of(command.env_set.begin(), command.env_set.end(),
                                [&](const auto& pair) { return pair.first == name; });
    if (!removed && !replaced) env.push_back(item);
  }
  for (const auto& [name, value] : command.env_set) env.push_back(name + "=" + value);

  prepared.storage.reserve(1 + command.args.size() + env.size());
  prepared.storage.push_back(command.program);
  for (const auto& arg : command.args) prepared.storage.push_back(arg);
  size_t argc = prepared.storage.size();
  for (auto& item : env) prepared.storage.push_back(std::move(item));
  for (size_t i = 0; i < argc; ++i) prepared.argv.push_back(prepared.storage[i].data());
  prepared.argv.push_back(nullptr);
  for (size_t i = argc; i < prepared.storage.size(); ++i) prepared.envp.push_back(prepared.storage[i].data());
  prepared.envp.push_back(nullptr);
  return prepared;
}

Outcome<FinishedRun> run_to_end(const Command& command) {
  ignore_sigpipe();
  PreparedExec prepared = prepare_exec(command);
  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return fail(last_os_error());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  if (prepared.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, prepared.working_directory->c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prepared.path.c_str(), &actions, &attributes, prepared.argv.data(),
                         prepared.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  out_write.reset();
  err_write.reset();
  if (rc != 0) return fail(os_error_text(rc));

  FinishedRun run;
  struct pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = exit_code_of_wait_status(status);
  return run;
}

}  // namespace brevora::platform
