#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>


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

ReadEnd read_outputs(UniqueFd out, UniqueFd err, FinishedRun& run, const std::function<bool()>& give_up) {
  struct pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
  int open_count = 2;
  char buffer[8192];
  while (open_count > 0) {
    // Short slices, so a caller's deadline is seen while a quiet child holds its pipes open.
    int ready = ::poll(fds, 2, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::failed;
    }
    if (ready == 0) {
      if (give_up && give_up()) return ReadEnd::given_up;
      continue;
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
    if (give_up && give_up()) return ReadEnd::given_up;
  }
  return ReadEnd::both_ended;
}

}  // namespace brevora::platform
