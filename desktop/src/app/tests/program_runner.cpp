/*
 * Starts the desktop program as a child process and drives its windows through xdotool. Program
 * sets the folder and environment in the forked child only, then reaps it in wait or the
 * destructor; the two share exited_, so a reaped pid is not signalled again. The window helpers go
 * through run_xdotool, and the searches parse the ids it prints.
 */
#include "app/tests/program_runner.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace brevora::testing {

Program::Program(const ProgramEnvironment& env, const std::filesystem::path& folder) {
  pid_ = ::fork();
  if (pid_ == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the test; 126 means the folder
    // could not be entered, 127 that exec failed.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Program::~Program() {
  // A failed fork leaves pid_ at -1, and kill(-1) would signal every process it may reach.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // This is the raw wait status, for WIFEXITED and WEXITSTATUS: on Linux exit code 127 arrives
      // as 32512.
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::optional<std::string> run_xdotool(const std::vector<std::string>& args) {
  std::string command = std::string(BREVORA_XDOTOOL);
  for (const auto& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[256];
  while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

unsigned long window_titled(const std::string& title) {
  auto found = run_xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!found || found->empty()) return 0;
  // stoul stops at the newline, so of several matches the first counts: "12\n34\n" gives 12.
  return std::stoul(*found);
}

std::vector<unsigned long> windows_shown_by(pid_t pid) {
  std::vector<unsigned long> windows;
  auto found = run_xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!found) return windows;
  std::istringstream lines(*found);
  for (unsigned long id = 0; lines >> id;) windows.push_back(id);
  return windows;
}

void click(unsigned long window, Spot spot) {
  run_xdotool({"mousemove", "--window", std::to_string(window), std::to_string(spot.x), std::to_string(spot.y), "click", "1"});
}

}  // namespace brevora::testing
