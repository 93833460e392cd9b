/*
 * Decides which brevora command line tool the desktop program uses and runs it for short set-up
 * jobs. A candidate is checked into a CliKind, and the resulting ResolvedCli is published once for
 * the process; functions that need it take it as a parameter or read the published one. Each run
 * passes through the launch gate, is built into a command by cli_command, and is run to its end by
 * run_cli. The PATH and agent set-up at the end build on run_cli and report through the log and
 * window events.
 */
#include "bundled.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "confined_child.h"
#include "event_sink.h"
#include "logs/redact.h"
#include "session/server_events.h"
#include "text_util.h"

#ifndef BREVORA_SOURCE_ROOT
// Without a root from the build, the development checkout is taken to be the current working
// directory.
#define BREVORA_SOURCE_ROOT "."
#endif

namespace brevora {
namespace {

// The flag lets one publication through, and the atomic pointer lets any thread read the result
// without a lock.
std::once_flag g_publish_once;
std::atomic<const ResolvedCli*> g_resolved{nullptr};

}  // namespace

// The first call wins and later ones are ignored. The object is never deleted, so references from
// resolved_cli stay valid until the process ends.
void publish_resolved_cli(ResolvedCli cli) {
  std::call_once(g_publish_once, [&] { g_resolved.store(new ResolvedCli(std::move(cli))); });
}

bool resolved_cli_published() { return g_resolved.load() != nullptr; }

// Calling this before publish_resolved_cli is a programming error and aborts the process; where
// the order is uncertain, ask resolved_cli_published first.
const ResolvedCli& resolved_cli() {
  const ResolvedCli* cli = g_resolved.load();
  if (!cli) {
    std::fprintf(stderr, "the brevora CLI is resolved before anything spawns it\n");
    std::abort();
  }
  return *cli;
}

// Only builds the path; check_cli_candidate finds out whether a file is there.
std::optional<fs::path> resolve_bundled_cli(const std::optional<fs::path>& resource_directory) {
  if (!resource_directory) return std::nullopt;
  fs::path base = strip_verbatim_prefix(resource_directory->string());
#ifdef _WIN32
  return base / "sidecar" / "brevora" / "brevora.exe";
#else
  return base / "sidecar" / "brevora" / "brevora";
#endif
}

// Turns Windows verbatim paths back into ordinary ones: \\?\C:\app becomes C:\app, and
// \\?\UNC\host\share becomes \\host\share. Other verbatim forms, such as volume names, have no
// plain spelling here and come back unchanged, as does text that is not valid UTF-8.
std::string strip_verbatim_prefix(const std::string& path) {
  static const std::string prefix = "\\\\?\\";
  if (path.size() <= 3 || !is_valid_utf8(path) || path.compare(0, 4, prefix) != 0) return path;
  // The UNC case comes before the drive letter test because it needs its two leading backslashes
  // put back: eight characters are dropped and two added.
  if (path.size() >= 8 && path.compare(4, 4, "UNC\\") == 0) return "\\\\" + path.substr(8);
  if (path.size() == 4) return path;
  char first = path.size() > 4 ? path[4] : 0;
  bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (letter && path.size() > 5 && path[5] == ':') return path.substr(4);
  return path;
}

fs::path dev_repository_root() { return fs::path(BREVORA_SOURCE_ROOT); }

// The order sets the precedence: an explicit override beats a development build, which beats the
// bundled tool. Only the bundled path is checked on disk; an override is taken as given, so a
// wrong one shows up when it is started.
CliKind check_cli_candidate(bool development_build, const std::optional<std::string>& brevora_bin,
                            const std::optional<fs::path>& bundled, const fs::path& repository_root) {
  if (brevora_bin) return CliProgram{*brevora_bin};
  if (development_build) return CliUvRun{repository_root};
  if (!bundled) return CliNoResourceDirectory{};
  std::error_code error;
  fs::file_status status = fs::status(*bundled, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return CliResourceToolUnusable{*bundled, {PathProblem::Kind::missing, {}}};
    }
    if (error == std::errc::permission_denied) {
      return CliResourceToolUnusable{*bundled, {PathProblem::Kind::denied, {}}};
    }
    return CliResourceToolUnusable{*bundled, {PathProblem::Kind::unreadable, error.message()}};
  }
  // A missing file can also be reported through the status type with no error set, so it is tested
  // here as well. Symbolic links are followed, so a link to a regular file passes the next test.
  if (status.type() == fs::file_type::not_found) return CliResourceToolUnusable{*bundled, {PathProblem::Kind::missing, {}}};
  if (status.type() != fs::file_type::regular) {
    return CliResourceToolUnusable{*bundled, {PathProblem::Kind::not_a_file, {}}};
  }
  return CliProgram{*bundled};
}

std::string describe_path_problem(const PathProblem& problem, const fs::path& path) {
  switch (problem.kind) {
    case PathProblem::Kind::missing: return "nothing at " + path.string();
    case PathProblem::Kind::denied: return "access to " + path.string() + " was denied";
    case PathProblem::Kind::not_a_file: return path.string() + " is not a file";
    case PathProblem::Kind::unreadable: return path.string() + " could not be checked: " + problem.error;
  }
  // Reached only if kind holds a value outside the enumeration.
  return path.string();
}

// The permit is not read; requiring it means a caller must have got one from the launch gate
// before it can build a command. The unusable kinds become a failure whose advice fits the
// problem, so a bad installation is reported when something tries to run the tool.
Outcome<platform::Command> cli_command(const ResolvedCli& cli, const LaunchPermit&) {
  platform::Command command;
  if (auto* program = std::get_if<CliProgram>(&cli.kind)) {
    command.program = program->path.string();
    if (cli.working_directory) command.working_directory = cli.working_directory->string();
  } else if (auto* uv = std::get_if<CliUvRun>(&cli.kind)) {
    // uv is looked up by name and finds the project through its working directory, so the
    // repository root is used here and cli.working_directory is ignored.
    command.program = "uv";
    command.args = {"run", "brevora"};
    command.working_directory = uv->repository_root.string();
  } else if (auto* unusable = std::get_if<CliResourceToolUnusable>(&cli.kind)) {
    const char* advice = "reinstall Brevora";
    if (unusable->problem.kind == PathProblem::Kind::missing) {
      advice = "reinstall Brevora; if it goes missing again, a security product on this machine is removing it";
    } else if (unusable->problem.kind == PathProblem::Kind::denied) {
      advice = "check which account installed Brevora, and the permissions on its folder";
    }
    return fail("the bundled brevora CLI cannot start: " + describe_path_problem(unusable->problem, unusable->expected) +
                " \u2014 " + advice);
  } else {
    return fail(std::string("the bundled brevora CLI cannot start: ") + kNoResourceDirectory + " \u2014 reinstall Brevora");
  }
  // Set for both runnable kinds, so the child uses the same configuration directory as this
  // program. When none was resolved, the variable is left alone.
  if (cli.config_directory) command.env_set.emplace_back("BREVORA_CONFIG_DIR", cli.config_directory->string());
  command.no_window = true;
  return command;
}

Outcome<platform::Command> cli_command(const LaunchPermit& permit) { return cli_command(resolved_cli(), permit); }

// For a development run this names the executable inside the virtual environment, not uv. The
// layout follows cli.windows rather than the platform compiled for, so both can be produced on one
// machine. An unusable tool gives the path where it was expected, and no resource directory gives
// an empty path.
fs::path cli_program_path(const ResolvedCli& cli) {
  if (auto* program = std::get_if<CliProgram>(&cli.kind)) return program->path;
  if (auto* uv = std::get_if<CliUvRun>(&cli.kind)) {
    if (cli.windows) return uv->repository_root / ".venv" / "Scripts" / "brevora.exe";
    return uv->repository_root / ".venv" / "bin" / "brevora";
  }
  if (auto* unusable = std::get_if<CliResourceToolUnusable>(&cli.kind)) return unusable->expected;
  return fs::path();
}

std::string describe_cli_for_log(const ResolvedCli& cli) {
  std::string tool;
  if (auto* program = std::get_if<CliProgram>(&cli.kind)) {
    tool = program->path.string();
  } else if (auto* uv = std::get_if<CliUvRun>(&cli.kind)) {
    tool = "uv run brevora (dev, from " + uv->repository_root.string() + ")";
  } else if (auto* unusable = std::get_if<CliResourceToolUnusable>(&cli.kind)) {
    tool = "MISSING \u2014 " + describe_path_problem(unusable->problem, unusable->expected);
  } else {
    tool = std::string("MISSING \u2014 ") + kNoResourceDirectory;
  }
  std::string config = cli.config_directory ? cli.config_directory->string()
                                            : std::string("unresolved; each brevora process decides its own");
  return "brevora: " + tool + "; config directory: " + config;
}

std::string spawn_failure_text(const std::string& program, const std::string& label, const std::string& os_error) {
  return "could not start " + utf8_lossy(program) + " (" + label + "): " + os_error;
}

// A success means the tool started, finished and exited with 0; a refused launch, an unusable
// tool, a failed run and a non-zero exit all come back as failures with a message.
Outcome<platform::FinishedRun> run_cli(const ResolvedCli& cli, LaunchGate& gate, const std::vector<std::string>& args,
                                       const std::string& label) {
  auto begun = gate.begin_launch();
  if (auto* refusal = std::get_if<std::string>(&begun)) return fail(*refusal);
  // The permit is held from before the command is built until the child has ended, so the gate
  // counts the launch as under way for the whole run.
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  auto command = cli_command(cli, permit);
  if (!command) return fail(command.error());
  for (const auto& arg : args) command.value().arg(arg);
  auto run = run_confined_to_end(command.take(), label, cli.run_deadline);
  permit.release();
  if (!run) return fail(run.error());
  // The message reaches the shell log and the window, so secrets the tool echoed are hidden first.
  if (run.value().exit_code != 0) return fail(redact_secrets(cli_error_message(run.value().stderr_bytes)));
  return run;
}

Outcome<platform::FinishedRun> run_cli(LaunchGate& gate, const std::vector<std::string>& args,
                                       const std::string& label) {
  return run_cli(resolved_cli(), gate, args, label);
}

// The report is parsed only after a zero exit, so a failure here is always one from run_cli.
Outcome<PathReport> install_on_path(const ResolvedCli& cli, LaunchGate& gate) {
  auto run = run_cli(cli, gate, {"path", "install", "--unless-opted-out"}, "brevora path install");
  if (!run) return fail(run.error());
  return parse_path_report(run.value().stdout_bytes);
}

// Parsing does not throw: output that is not a JSON object gives an empty report, and a missing or
// non-array key leaves its list empty. Elements that are not strings are skipped, so {"notices":
// ["a", 3]} gives the one notice "a".
PathReport parse_path_report(const std::string& stdout_bytes) {
  PathReport report;
  nlohmann::json value = nlohmann::json::parse(stdout_bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return report;
  auto take = [&](const char* key, std::vector<std::string>& into) {
    auto it = value.find(key);
    if (it == value.end() || !it->is_array()) return;
    for (const auto& element : *it) {
      if (element.is_string()) into.push_back(element.get<std::string>());
    }
  };
  take("notices", report.notices);
  take("warnings", report.warnings);
  return report;
}

// An agent counts as present when its folder exists in the home directory. Absent ones appear in
// neither list, and a failure with one does not stop the next from being tried.
AgentsConfigured setup_agents(const ResolvedCli& cli, LaunchGate& gate, const fs::path& home, const LogLine& log) {
  AgentsConfigured result;
  const std::pair<const char*, const char*> agents[] = {{"claude-code", ".claude"}, {"codex", ".codex"}};
  for (const auto& [name, folder] : agents) {
    std::error_code error;
    // The error code overload keeps an unreadable folder from throwing; it is treated as absent.
    if (!fs::is_directory(home / folder, error)) continue;
    auto run = run_cli(cli, gate, {"agent", "setup", name, "--yes"}, "brevora agent setup");
    if (run) {
      log(std::string("configured ") + name + " for brevora");
      result.configured.push_back(name);
    } else {
      log(std::string("could not configure ") + name + ": " + run.error());
      result.failed.push_back(name);
    }
  }
  return result;
}

// A failure sends one event carrying the error. Otherwise each notice gets an event of its own,
// warnings go only to the log, and a report without notices sends nothing to the window.
void configure_path(const ResolvedCli& cli, LaunchGate& gate, const LogLine& log, EventSink& events) {
  auto report = install_on_path(cli, gate);
  if (!report) {
    log("could not add brevora to PATH: " + report.error());
    events.emit("path-configured", {{"error", report.error()}});
    return;
  }
  for (const auto& warning : report.value().warnings) log("brevora on PATH: " + warning);
  for (const auto& notice : report.value().notices) {
    log("brevora on PATH, left to the user: " + notice);
    events.emit("path-configured", {{"notice", notice}});
  }
}

void configure_agents(const ResolvedCli& cli, const std::optional<fs::path>& home, LaunchGate& gate,
                      const LogLine& log, EventSink& events) {
  if (!home) return;
  AgentsConfigured result = setup_agents(cli, gate, *home, log);
  // With no agent found there is nothing to tell the window, so no event is sent. Otherwise one
  // event carries both lists, either of which may be empty.
  if (result.configured.empty() && result.failed.empty()) return;
  events.emit("agents-configured", {{"configured", result.configured}, {"failed", result.failed}});
}

}  // namespace brevora
