#pragma once
// The two background starts of a local server: the watcher that restarts one that ended on its
// own, and the replacement of a server that does not follow the session into another role.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "event_sink.h"
#include "local_server.h"
#include "server_state.h"
#include "session/kept_session.h"
#include "session/session_layer.h"
#include "session/session_types.h"

namespace brevora {

struct WatchTimings {
  std::chrono::milliseconds check_interval{2000};
  unsigned healthy_checks_to_clear = 30;
  unsigned attempts_before_giving_up = 3;
};

// One watcher with its two counters; `check` is one pass after the sleep.
class LocalServerWatch {
 public:
  LocalServerWatch(std::shared_ptr<ServerState> state, std::shared_ptr<EventSink> events,
                   LocalServerOptions server_options = {}, WatchTimings timings = {});
  void check();
  void run(const std::atomic<bool>& stop);
  unsigned failures() const { return failures_; }
  unsigned healthy() const { return healthy_; }

 private:
  std::shared_ptr<ServerState> state_;
  std::shared_ptr<EventSink> events_;
  LocalServerOptions server_options_;
  WatchTimings timings_;
  unsigned failures_ = 0;
  unsigned healthy_ = 0;
};

// The session layer's events toward the window.
struct SessionEvents {
  std::shared_ptr<EventSink> sink;
  void send_role_changed(const Handshake& handshake, uint32_t role_id, bool started_in_this_window) const;
  void send_role_change_failed(const std::string& profile, const std::string& message) const;
  void session_ended(const std::string& profile, SessionEndReason reason) const;
};

// What starting a local server needs from the application.
struct ServerLaunch {
  std::chrono::milliseconds role_follow_wait{5000};
  SessionEvents events;
  std::shared_ptr<LaunchGate> gate;
  ShellLogSink log;
  std::weak_ptr<ServerState> state;
  LocalServerOptions server_options;
  SessionDeps deps;
  std::shared_ptr<SignInInFlight> sign_ins;
};

// A started server with its kept session and the permit of its start, still held until the caller
// has installed or discarded the server.
struct StartedServer {
  std::unique_ptr<LocalServer> server;
  std::shared_ptr<KeptSession> session;
  LaunchPermit permit;
};

// Opens the profile's kept session (with a browser sign-in when one is given), keeps it tied to
// the server state, and starts a local server with its first token.
std::variant<StartedServer, SessionOpenFailure> start_server_for_profile(const ServerLaunch& launch,
                                                                         const std::string& profile,
                                                                         const std::optional<SignInRequest>& sign_in);
std::variant<StartedServer, SessionOpenFailure> sign_in_and_start(const ServerLaunch& launch, const std::string& profile,
                                                                  const std::string& endpoint);
// The keeper's hooks of a session started by `launch`: a changed token goes to the running server,
// a moved role replaces it when it does not follow, and an end by itself stops the server it serves.
KeptSessionHooks server_session_hooks(const ServerLaunch& launch, const std::string& profile);

void log_role_moved(const ShellLogSink& log, uint32_t role_id, bool started_in_this_window);
void replace_server_for_role(const ServerLaunch& launch, const std::shared_ptr<KeptSession>& session, uint32_t role_id,
                             bool started_in_this_window);
std::optional<DesktopCallFailure> switch_role_and_replace(const ServerLaunch& launch,
                                                          const std::shared_ptr<KeptSession>& session,
                                                          uint32_t role_id);

}  // namespace brevora
