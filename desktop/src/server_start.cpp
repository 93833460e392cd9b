// Starting a local server for a profile, with or without a browser sign-in first, and what ties
// the profile's kept session to the server the window uses.
#include "server_watch.h"
#include "session/desktop_session.h"

namespace brevora {

// The hooks reach the server state through a weak reference and do nothing once it is gone. Each
// passes on the session it was called for, so the state can tell whether its server still belongs
// to that session.
KeptSessionHooks server_session_hooks(const ServerLaunch& launch, const std::string& profile) {
  KeptSessionHooks hooks;
  hooks.on_ended = [state = launch.state, events = launch.events, profile](const std::shared_ptr<KeptSession>& session,
                                                                           SessionEndReason reason) {
    auto held = state.lock();
    // Only the server that served this session stops; one already serving another session stays.
    if (held && held->stop_if_session(session)) events.session_ended(profile, reason);
  };
  hooks.token_changed = [state = launch.state](const std::shared_ptr<KeptSession>& session, const SessionToken&) {
    if (auto held = state.lock()) held->send_session_token(session);
  };
  hooks.follow_role = [launch](const std::shared_ptr<KeptSession>& session, uint32_t role_id) {
    replace_server_for_role(launch, session, role_id, false);
  };
  return hooks;
}

std::variant<StartedServer, SessionOpenFailure> start_server_for_profile(const ServerLaunch& launch,
                                                                         const std::string& profile,
                                                                         const std::optional<SignInRequest>& sign_in) {
  auto opened = open_kept_session(profile, sign_in, launch.deps);
  if (auto* failure = std::get_if<SessionOpenFailure>(&opened)) return *failure;
  // Copied now, because the opened session is moved away in the next statement.
  SessionToken first = std::get<OpenedSession>(opened).token;
  std::shared_ptr<KeptSession> session =
      start_kept_session(std::move(std::get<OpenedSession>(opened)), server_session_hooks(launch, profile));

  // The gate is asked only after the session has been opened, which may include a browser sign-in.
  // A string in the answer means no permit was given, and the session already started has to be
  // ended again.
  auto begun = launch.gate->begin_launch();
  if (std::holds_alternative<std::string>(begun)) {
    session->end();
    return SessionOpenFailure{DesktopCallFailure{DesktopCallFailure::Kind::gate_closed, ""}};
  }
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  // The server's request for a renewal holds the session weakly, so the callback does not keep an
  // ended session alive.
  std::weak_ptr<KeptSession> weak = session;
  ServerSignIn server_sign_in{profile, first, [weak] {
                                if (auto kept = weak.lock()) kept->ask_renewal();
                              }};
  auto started = spawn_local_server(permit, std::move(server_sign_in), launch.log, launch.server_options);
  if (!started) {
    session->end();
    permit.release();
    return SessionOpenFailure{DesktopCallFailure::failed(started.error())};
  }
  // Server, session and permit are handed over together; from here on the caller has to end the
  // session and release the permit.
  return StartedServer{started.take(), std::move(session), std::move(permit)};
}

std::variant<StartedServer, SessionOpenFailure> sign_in_and_start(const ServerLaunch& launch, const std::string& profile,
                                                                  const std::string& endpoint) {
  std::shared_ptr<CallCancel> cancel = launch.sign_ins->begin();
  SignInRequest request{endpoint, forward_sign_in_progress(launch.events.sink, launch.sign_ins, cancel), cancel};
  auto started = start_server_for_profile(launch, profile, request);
  // Called whether the start succeeded or failed, so the sign-in does not stay registered.
  launch.sign_ins->finish(cancel);
  // A cancel can arrive when the sign-in is already through and the server is starting. The
  // finished start is then undone and reported as cancelled, while a start that failed keeps its
  // own failure.
  if (auto* server = std::get_if<StartedServer>(&started); server && cancel->is_cancelled()) {
    server->session->end();
    server->permit.release();
    server->server.reset();
    return SessionOpenFailure{DesktopCallFailure{DesktopCallFailure::Kind::cancelled, ""}};
  }
  return started;
}

}  // namespace brevora
