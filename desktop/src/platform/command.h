#pragma once
// A prepared start of a child program, and the collection of a run's output.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outcome.h"
#include "platform/unique_fd.h"

namespace brevora::platform {

enum class Stdio { inherit, null, piped };

struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_directory;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  Stdio stdin_mode = Stdio::inherit;
  Stdio stdout_mode = Stdio::inherit;
  Stdio stderr_mode = Stdio::inherit;
  // Children never get a console window here; kept so callers can state it as they would elsewhere.
  bool no_window = true;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
};

// Everything a child program needs, laid out before any fork so the forked side allocates nothing.
struct PreparedExec {
  std::string path;  // resolved through PATH when the program has no slash
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::optional<std::string> working_directory;
};
PreparedExec prepare_exec(const Command& command);

struct FinishedRun {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = 0;  // a death by signal N reads 128 + N
};

enum class ReadEnd { both_ended, given_up, failed };
// Collects both outputs of a child until each pipe ends, or until `give_up` (asked about every
// 100 ms and after each read) answers true; what arrived until then is kept.
ReadEnd read_outputs(UniqueFd out, UniqueFd err, FinishedRun& run, const std::function<bool()>& give_up);

// Makes the whole process ignore SIGPIPE (writes to a closed pipe must report, not kill). Idempotent.
void ignore_sigpipe();

// Creates a pipe with CLOEXEC on both ends: [0] read, [1] write.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end);

// Wait status -> exit code, with a death by signal N as 128 + N.
int exit_code_of_wait_status(int status);

}  // namespace brevora::platform
