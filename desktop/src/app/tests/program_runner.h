#pragma once
// Running the desktop program itself from a test, under the test's Xvfb server: one run with an
// environment of the test's own, and xdotool for finding its window and acting on it as a person.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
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
  // Runs in `folder` when one is given (where a save dialog opens), else in the test's own.
  explicit Program(const ProgramEnvironment& env, const std::filesystem::path& folder = {});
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
// Every window of that process shown on the display (its main window, its dialogs).
std::vector<unsigned long> windows_shown_by(pid_t pid);

// Places in the window at the size it opens with, read off its pictures. Every click is checked by
// what it causes, so a control that moved fails the step that needed it.
struct Spot {
  int x;
  int y;
};
constexpr Spot kAllAppsFolder{62, 193};   // the folder of all apps in Home's folder tree
constexpr Spot kSecondAppCard{700, 345};  // the name row of the second card: sales / forecast.html
// Clicks the spot of the X window, as a person does with the mouse.
void click(unsigned long window, Spot spot);

}  // namespace brevora::testing
