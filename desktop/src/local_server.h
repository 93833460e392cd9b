#pragma once
// Starting one local server of the command-line tool: confined, its token on standard input, its
// one-line handshake read and checked, and its port probed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bundled.h"
#include "confined_child.h"
#include "handshake.h"
#include "launch_gate.h"
#include "logs/redact.h"
#include "outcome.h"
#include "platform/line_reader.h"
#include "session/session_types.h"
#include "token_pipe.h"

namespace brevora {

// Writes one text as one shell-log entry.
using ShellLogSink = std::function<void(const std::string&)>;

// Every waiting time of a start; tests shorten them.
struct LocalServerTimings {
  std::chrono::milliseconds port_deadline{30000};
  std::chrono::milliseconds connect_limit{200};
  std::chrono::milliseconds connect_pause{100};
  std::chrono::milliseconds exit_wait{3000};
  std::chrono::milliseconds stderr_wait{1000};
  // Reading the handshake has no limit of its own in the tool's contract; a server silent this long
  // is treated as hung before announcing a port.
  std::chrono::milliseconds handshake_limit{120000};
  std::chrono::milliseconds stop_limit{10000};
};

struct LocalServerOptions {
  const ResolvedCli* cli = nullptr;  // none: the published one
  LocalServerTimings timings;
};

// At most 16 lines of the server's error output, each cut to 1000 characters.
class TailLines {
 public:
  void push(const std::string& line);
  std::vector<std::string> lines() const;
  void mark_done();
  bool wait_done(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable done_changed_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

class LocalServer {
 public:
  LocalServer() = default;
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  // Ends the server's whole process tree through its job.
  ~LocalServer();

  ConfinedChild child;
  Handshake handshake;
  std::string control_token;
  SecretPin control_token_pin;  // hidden in every log line while this server runs
  AnnouncedDirectories directories;
  ShellLogSink log;
  std::shared_ptr<TokenPipe> token_pipe;
};

Outcome<std::unique_ptr<LocalServer>> spawn_local_server(const LaunchPermit& permit, ServerSignIn sign_in,
                                                         ShellLogSink log, const LocalServerOptions& options = {});

bool wait_for_port(uint16_t port, const LocalServerTimings& timings = {});

// Body of a server's error-output reader: every line reaches the shell log (secrets hidden), and
// the last ones are kept for a failing start.
void read_server_stderr(platform::LineReader& output, const ShellLogSink& log, TailLines& tail);

std::string local_server_start_failure(TailLines& tail, ConfinedChild& child, const std::string& stage,
                                       const LocalServerTimings& timings);

}  // namespace brevora
