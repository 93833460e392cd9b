/*
 * One slot holds the running server with its session, and a generation number tells whether a
 * launch is still wanted. A launcher takes a number, starts its server without the lock and offers
 * it to install_if_current, which refuses it if the number has been raised since. The methods that
 * empty the slot move its content out under state_mutex_ and end it after unlocking. The log path
 * has a mutex of its own, so writing a log line does not need the state lock.
 */
#include "server_state.h"

#include "logs/files.h"

namespace brevora {

// Call it without state_mutex_: the session's on_ended hook takes that mutex in stop_if_session.
// Either argument may be null.
void end_running(std::unique_ptr<LocalServer> server, const std::shared_ptr<KeptSession>& session) {
  server.reset();
  if (session) session->end();
}

ServerState::ServerState(std::shared_ptr<LaunchGate> gate, fs::path server_log_path)
    : gate_(std::move(gate)), server_log_path_(std::move(server_log_path)) {}

// The caller must hold state_mutex_. A server that has exited stays in the slot, so that
// check_exit can still report it.
bool ServerState::running_locked() {
  if (!slot_) return false;
  ConfinedChild& child = slot_->server->child;
  child.poll_exit();
  return !child.reaped && !child.exit_code;
}

Outcome<std::pair<std::string, std::string>> ServerState::connection() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!running_locked()) return fail("server not started");
  return std::make_pair(slot_->server->handshake.base_url, slot_->server->control_token);
}

std::optional<Handshake> ServerState::info() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!running_locked()) return std::nullopt;
  return slot_->server->handshake;
}

std::optional<AnnouncedDirectories> ServerState::announced_directories() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!running_locked()) return std::nullopt;
  return slot_->server->directories;
}

// Unlike the getters above, this gives the session even when the server has exited.
std::shared_ptr<KeptSession> ServerState::session() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return slot_ ? slot_->session : nullptr;
}

fs::path ServerState::server_log_path() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return server_log_path_;
}

fs::path ServerState::log_directory() { return server_log_path().parent_path(); }

void ServerState::follow_log_path(const std::optional<std::string>& announced) {
  if (!announced) return;
  // "\\" and "/" separate alike; letter case counts.
  auto components = [](std::string text) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    fs::path path(text);
    std::vector<std::string> parts;
    for (const auto& part : path) {
      if (!part.empty() && part != "/") parts.push_back(part.string());
    }
    // Keeps "/a/b" apart from "a/b", while "/a//b/" and "\a\b" both equal "/a/b".
    if (!text.empty() && text[0] == '/') parts.insert(parts.begin(), "/");
    return parts;
  };
  fs::path former;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (components(*announced) == components(server_log_path_.string())) return;
    former = server_log_path_;
    server_log_path_ = fs::path(*announced);
  }
  // log reads the path under log_mutex_, so the block above has to release it first.
  log("the local server logs to " + *announced + " rather than " + former.string() + "; following it");
}

uint64_t ServerState::next_generation() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return ++generation_;
}

bool ServerState::is_current_generation(uint64_t generation) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return generation == generation_;
}

std::optional<ServerExit> ServerState::check_exit() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (replacing_ == generation_ || !slot_) return std::nullopt;
  // Called to refresh exit_code; the answer itself is not needed.
  running_locked();
  const ConfinedChild& child = slot_->server->child;
  if (!child.exit_code) return std::nullopt;
  return ServerExit{slot_->session, generation_, *child.exit_code};
}

bool ServerState::install_if_current(uint64_t generation, std::unique_ptr<LocalServer> server,
                                     std::shared_ptr<KeptSession> session) {
  std::unique_ptr<LocalServer> end_server;
  std::shared_ptr<KeptSession> end_session;
  std::shared_ptr<TokenPipe> pipe;
  bool installed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    bool closed = gate_->is_closed();
    // If a launch took number 5 and stop has since made it 6, the new server is the one to end.
    // Its session ends with it unless the server in the slot uses the same one.
    if (closed || generation != generation_) {
      end_server = std::move(server);
      if (!(slot_ && slot_->session == session)) end_session = session;
    } else {
      // Taken before server is moved into the slot; the shared pointer stays usable after
      // unlocking, even if the slot is emptied meanwhile.
      pipe = server->token_pipe;
      replacing_.reset();
      if (slot_) {
        end_server = std::move(slot_->server);
        // A replacement for the same session, as on a change of role, must leave that session
        // running.
        if (slot_->session != session) end_session = slot_->session;
      }
      slot_ = RunningServer{std::move(server), session};
      installed = true;
    }
  }
  end_running(std::move(end_server), end_session);
  if (installed && pipe && session) {
    Done sent = pipe->send_token(session);  // a token renewed while the server started
    (void)sent;
  }
  return installed;
}

uint64_t ServerState::stop() {
  std::optional<RunningServer> taken;
  uint64_t raised;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Raised even when the slot is empty, so a launch still under way is refused when it offers
    // its server.
    raised = ++generation_;
    taken.swap(slot_);
  }
  if (taken) end_running(std::move(taken->server), taken->session);
  return raised;
}

bool ServerState::stop_if_session(const std::shared_ptr<KeptSession>& session) {
  std::optional<RunningServer> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Check and removal share one lock, so a server installed for another session in between
    // cannot be stopped by mistake.
    if (!slot_ || slot_->session != session) return false;
    ++generation_;
    taken.swap(slot_);
  }
  end_running(std::move(taken->server), taken->session);
  return true;
}

// True means the generation still matched, even if the slot was empty; the number is not raised.
bool ServerState::take_if_generation(uint64_t generation) {
  std::optional<RunningServer> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (generation != generation_) return false;
    taken.swap(slot_);
  }
  if (taken) end_running(std::move(taken->server), taken->session);
  return true;
}

Done ServerState::take_for_update() {
  std::optional<RunningServer> taken;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ++generation_;
    taken.swap(slot_);
  }
  if (!taken) return {};
  if (taken->session) taken->session->end();
  // The child is stopped explicitly, before the server is destroyed, so that the outcome can be
  // returned to the caller.
  Done stopped = taken->server->child.stop();
  taken->server.reset();
  taken->session.reset();
  return stopped;
}

std::optional<uint64_t> ServerState::begin_replacement(const std::shared_ptr<KeptSession>& session) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!slot_ || slot_->session != session) return std::nullopt;
  // The old server stays in the slot, but its exit is not reported and it gets no tokens while the
  // two numbers agree. From generation 7 both become 8; a later stop makes generation_ 9, which
  // ends this state without a reset.
  replacing_ = ++generation_;
  return generation_;
}

void ServerState::send_session_token(const std::shared_ptr<KeptSession>& session) {
  std::shared_ptr<TokenPipe> pipe;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (replacing_ == generation_ || !slot_ || slot_->session != session) return;
    pipe = slot_->server->token_pipe;
  }
  if (pipe) {
    Done sent = pipe->send_token(session);
    (void)sent;
  }
}

std::optional<ServerState::RunningView> ServerState::running_view_for(const std::shared_ptr<KeptSession>& session) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!slot_ || slot_->session != session) return std::nullopt;
  // Taken under one lock, so pipe, handshake and generation belong to the same moment.
  return RunningView{slot_->server->token_pipe, slot_->server->handshake, generation_};
}

void ServerState::log(const std::string& text) { append_log_line(server_log_path(), text); }

}  // namespace brevora
