#pragma once
// The one local server the window uses, the generation that decides which start may install its
// server, and the log files' place.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "handshake.h"
#include "launch_gate.h"
#include "local_server.h"
#include "logs/buffer.h"
#include "outcome.h"
#include "session/session_types.h"

namespace brevora {

namespace fs = std::filesystem;

struct ServerExit {
  std::shared_ptr<KeptSession> session;
  uint64_t generation = 0;
  uint32_t exit_code = 0;
};

class ServerState {
 public:
  ServerState(std::shared_ptr<LaunchGate> gate, fs::path server_log_path);

  const std::shared_ptr<LaunchGate>& gate() const { return gate_; }
  LogBuffer& logs() { return logs_; }

  Outcome<std::pair<std::string, std::string>> connection();
  std::optional<Handshake> info();
  std::optional<AnnouncedDirectories> announced_directories();
  std::shared_ptr<KeptSession> session();
  fs::path log_directory();
  fs::path server_log_path();
  void follow_log_path(const std::optional<std::string>& announced);

  uint64_t next_generation();
  bool is_current_generation(uint64_t generation);
  std::optional<ServerExit> check_exit();
  bool install_if_current(uint64_t generation, std::unique_ptr<LocalServer> server,
                          std::shared_ptr<KeptSession> session);
  uint64_t stop();
  bool stop_if_session(const std::shared_ptr<KeptSession>& session);
  bool take_if_generation(uint64_t generation);
  Done take_for_update();
  std::optional<uint64_t> begin_replacement(const std::shared_ptr<KeptSession>& session);
  void send_session_token(const std::shared_ptr<KeptSession>& session);

  // What the running server holds for a role replacement: its pipe, a copy of its handshake, the generation.
  struct RunningView {
    std::shared_ptr<TokenPipe> pipe;
    Handshake handshake;
    uint64_t generation = 0;
  };
  std::optional<RunningView> running_view_for(const std::shared_ptr<KeptSession>& session);

  // One shell-log entry.
  void log(const std::string& text);

 private:
  struct RunningServer {
    std::unique_ptr<LocalServer> server;
    std::shared_ptr<KeptSession> session;
  };
  bool running_locked();  // asks the child without waiting; caller holds state_mutex_

  std::shared_ptr<LaunchGate> gate_;
  std::mutex state_mutex_;
  std::optional<uint64_t> replacing_;
  std::optional<RunningServer> slot_;
  uint64_t generation_ = 0;

  std::mutex log_mutex_;
  fs::path server_log_path_;
  LogBuffer logs_;
};

// Ends what a slot held: the server first, then its session.
void end_running(std::unique_ptr<LocalServer> server, const std::shared_ptr<KeptSession>& session);

}  // namespace brevora
