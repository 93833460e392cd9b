#pragma once
// How the command-line tool is run: decided once at start-up, then read by every launch.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "launch_gate.h"
#include "outcome.h"
#include "platform/command.h"

namespace brevora {

class EventSink;
namespace fs = std::filesystem;

struct PathProblem {
  enum class Kind { missing, denied, not_a_file, unreadable };
  Kind kind = Kind::missing;
  std::string error;  // for unreadable
};

struct CliProgram {
  fs::path path;
};
struct CliUvRun {
  fs::path repository_root;
};
struct CliResourceToolUnusable {
  fs::path expected;
  PathProblem problem;
};
struct CliNoResourceDirectory {};
inline constexpr const char* kNoResourceDirectory = "this build has no resource directory to have shipped it in";
using CliKind = std::variant<CliProgram, CliUvRun, CliResourceToolUnusable, CliNoResourceDirectory>;

struct ResolvedCli {
  std::optional<fs::path> config_directory;
  // How long one run of the tool (not a local server) may take before it is ended as failed.
  std::chrono::milliseconds run_deadline = std::chrono::minutes(15);
  std::optional<fs::path> working_directory;
  CliKind kind = CliNoResourceDirectory{};
  bool windows = false;
};

// The process-wide value. Publishing twice keeps the first value.
void publish_resolved_cli(ResolvedCli cli);
// Reading before publication is a programming error and stops the program.
const ResolvedCli& resolved_cli();
bool resolved_cli_published();

std::optional<fs::path> resolve_bundled_cli(const std::optional<fs::path>& resource_directory);
std::string strip_verbatim_prefix(const std::string& path);
fs::path dev_repository_root();
CliKind check_cli_candidate(bool development_build, const std::optional<std::string>& brevora_bin,
                            const std::optional<fs::path>& bundled, const fs::path& repository_root);
std::string describe_path_problem(const PathProblem& problem, const fs::path& path);
// A command ready for arguments, or why the tool cannot start. The permit proves a launch is under way.
Outcome<platform::Command> cli_command(const ResolvedCli& cli, const LaunchPermit& permit);
Outcome<platform::Command> cli_command(const LaunchPermit& permit);
fs::path cli_program_path(const ResolvedCli& cli);
std::string describe_cli_for_log(const ResolvedCli& cli);
std::string spawn_failure_text(const std::string& program, const std::string& label, const std::string& os_error);

Outcome<platform::FinishedRun> run_cli(const ResolvedCli& cli, LaunchGate& gate, const std::vector<std::string>& args,
                                       const std::string& label);
Outcome<platform::FinishedRun> run_cli(LaunchGate& gate, const std::vector<std::string>& args,
                                       const std::string& label);

struct PathReport {
  std::vector<std::string> notices;
  std::vector<std::string> warnings;
};
Outcome<PathReport> install_on_path(const ResolvedCli& cli, LaunchGate& gate);
PathReport parse_path_report(const std::string& stdout_bytes);

struct AgentsConfigured {
  std::vector<std::string> configured;
  std::vector<std::string> failed;
};
using LogLine = std::function<void(const std::string&)>;
AgentsConfigured setup_agents(const ResolvedCli& cli, LaunchGate& gate, const fs::path& home, const LogLine& log);

// The two one-shot start-up steps; they report to the shell log and the window.
void configure_path(const ResolvedCli& cli, LaunchGate& gate, const LogLine& log, EventSink& events);
void configure_agents(const ResolvedCli& cli, const std::optional<fs::path>& home, LaunchGate& gate,
                      const LogLine& log, EventSink& events);

}  // namespace brevora
