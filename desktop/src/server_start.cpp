// Starting a local server for a profile, with or without a browser sign-in first.
#include "server_watch.h"

namespace brevora {

std::variant<StartedServer, DesktopCallFailure> start_server_for_profile(
    const ServerLaunch& launch, const std::string& profile, const std::optional<BrowserSignInRequest>& request) {
  auto opened = launch.sessions->open_kept_session(profile, request);
  if (auto* failure = std::get_if<DesktopCallFailure>(&opened)) return *failure;
  const SessionToken& first = std::get<SessionToken>(opened);
  std::shared_ptr<KeptSession> session = launch.sessions->keep_session(first, launch, profile);

  auto begun = launch.gate->begin_launch();
  if (std::holds_alternative<std::string>(begun)) {
    session->end();
    return DesktopCallFailure{DesktopCallFailure::Kind::gate_closed, ""};
  }
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  std::weak_ptr<KeptSession> weak = session;
  ServerSignIn sign_in{profile, first, [weak] {
                         if (auto kept = weak.lock()) kept->ask_renewal();
                       }};
  auto started = spawn_local_server(permit, std::move(sign_in), launch.log, launch.server_options);
  if (!started) {
    session->end();
    permit.release();
    return DesktopCallFailure::failed(started.error());
  }
  return StartedServer{started.take(), std::move(session), std::move(permit)};
}

std::variant<StartedServer, DesktopCallFailure> sign_in_and_start(const ServerLaunch& launch, const std::string& profile,
                                                                  const std::string& endpoint) {
  std::shared_ptr<CallCancel> cancel = launch.sign_ins->begin();
  BrowserSignInRequest request{endpoint, launch.sessions->forward_sign_in_progress(cancel), cancel};
  auto started = start_server_for_profile(launch, profile, request);
  launch.sign_ins->finish(cancel);
  if (auto* server = std::get_if<StartedServer>(&started); server && cancel->is_cancelled()) {
    server->session->end();
    server->permit.release();
    server->server.reset();
    return DesktopCallFailure{DesktopCallFailure::Kind::cancelled, ""};
  }
  return started;
}

}  // namespace brevora
