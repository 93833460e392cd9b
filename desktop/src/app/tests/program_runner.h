#pragma once
// Running the desktop program itself from a test, under the test's Xvfb server: one run with an
// environment of the test's own, and xdotool for finding its window and acting on it as a person.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevora::testing {

// Each name set to its value, or removed from the program's environment when the value is none.
using ProgramEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One run of the program; killed at the end of the test if it is still running.
class Program {
 public:
  explicit Program(const ProgramEnvironment& env);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }
  // The exit status once it ended within the limit, else none.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// xdotool's standard output, or none when it failed.
std::optional<std::string> run_xdotool(const std::vector<std::string>& args);
// The X window of the program's window with that exact title, 0 while there is none.
unsigned long window_titled(const std::string& title);

}  // namespace brevora::testing
