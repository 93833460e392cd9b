// The session commands and the resume of a kept sign-in.
#include "session/session_commands.h"

#include "session/token_lines.h"
#include "web_url.h"

namespace brevora {
namespace {

using Kind = DesktopCallFailure::Kind;

// The authority as a browser-less reader sees it: after the first "://" (or from the start) up
// to the first "/", "?" or "#".
std::pair<size_t, size_t> authority_span(const std::string& endpoint) {
  size_t scheme_end = endpoint.find("://");
  size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t end = endpoint.find_first_of("/?#", start);
  return {start, end == std::string::npos ? endpoint.size() : end};
}

SessionOpenFailure failed(const std::string& text) { return SessionOpenFailure{DesktopCallFailure::failed(text)}; }

}  // namespace

Outcome<std::string> check_sign_in_endpoint(const std::string& endpoint) {
  auto [start, end] = authority_span(endpoint);
  size_t at = endpoint.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start && at < end) {
    return fail(endpoint.substr(0, start) + endpoint.substr(at + 1));
  }
  // A browser reads "\" as "/" and may find a user part the plain reading does not.
  auto url = parse_web_url(endpoint);
  // An endpoint that does not parse is not refused here; it is returned as it came.
  if (url && url.value().has_userinfo()) {
    WebUrl cut = url.value();
    // Both parts are cleared on a copy before it is serialized, because the refusal text is
    // written to the log by begin_sign_in.
    cut.username.clear();
    cut.password.clear();
    return fail(cut.serialize());
  }
  return endpoint;
}

std::variant<Handshake, SessionOpenFailure> begin_sign_in(const ServerLaunch& launch, ServerState& state,
                                                          const std::string& name, const std::string& endpoint) {
  // The check has to come before the "signing in to" line, which logs the endpoint as given. On a
  // refusal only the shortened text is logged.
  auto checked = check_sign_in_endpoint(endpoint);
  if (!checked) {
    state.log("not signing in to " + checked.error() + ": the endpoint carries a user name or password");
    return failed("a sign-in's endpoint may not carry a user name or password");
  }
  state.log("signing in to " + endpoint + " with the browser as profile " + name);
  auto started = sign_in_and_start(launch, name, endpoint);
  if (auto* failure = std::get_if<SessionOpenFailure>(&started)) {
    state.log("not signed in: " + failure->user_text());
    return *failure;
  }
  StartedServer& server = std::get<StartedServer>(started);
  // Copied first, because the server is moved into the state on the next line while its port,
  // endpoint and log path are still needed after that.
  Handshake handshake = server.server->handshake;
  bool installed = state.install_if_current(state.next_generation(), std::move(server.server), server.session);
  // The permit is held until the install has been tried and is released whether or not it
  // succeeded.
  server.permit.release();
  // When the state does not accept the server under the new generation, the sign-in is answered as
  // cancelled and no success is logged.
  if (!installed) return SessionOpenFailure{DesktopCallFailure{Kind::cancelled, ""}};
  state.follow_log_path(handshake.log);
  state.log("signed in; the local server is listening on port " + std::to_string(handshake.port) + " against " +
            handshake.endpoint);
  return handshake;
}

Done sign_out_session(const std::shared_ptr<KeptSession>& session) {
  if (auto failure = session->sign_out()) return fail(failure->user_text());
  return {};
}

Done sign_out(ServerState& state) {
  auto session = state.session();
  if (!session) return fail("this window is not signed in with the browser");
  Done signed_out = sign_out_session(session);
  // Runs whatever the sign-out returned. It names the session taken above, so `stopped` tells
  // whether the window was still on that session; the result picks the log text below.
  bool stopped = state.stop_if_session(session);
  if (!signed_out) {
    state.log("the sign-out failed: " + signed_out.error());
    return signed_out;
  }
  state.log(stopped ? "signed the profile out: stopping the local server" : "signed the profile's earlier session out");
  return {};
}

std::optional<SessionOpenFailure> switch_role(const ServerLaunch& launch, ServerState& state, uint32_t role_id) {
  auto session = state.session();
  if (!session) return failed("this window is not connected; connect again first");
  // An empty result means success; a failure is passed on as it is.
  if (auto failure = switch_role_and_replace(launch, session, role_id)) return SessionOpenFailure{*failure};
  return std::nullopt;
}

std::variant<uint32_t, InvalidArgument> switch_role_argument(const nlohmann::json& arguments) {
  // The type is tested before the key is looked up, and the key before it is read: operator[] on a
  // const JSON object requires the key to exist.
  if (!arguments.is_object() || !arguments.contains("roleId")) {
    return InvalidArgument{"switch_role", "roleId", "the argument is missing"};
  }
  auto role = read_role_id(arguments["roleId"]);
  if (!role) return InvalidArgument{"switch_role", "roleId", role.error()};
  return role.value();
}

std::string report_no_sign_in(const ServerLaunch& launch, ServerState& state, uint64_t generation,
                              const std::string& profile) {
  // A start that has been overtaken by a newer generation must not tell the window that its
  // session ended. The text is returned either way, so the caller still has an answer.
  if (state.is_current_generation(generation)) launch.events.session_ended(profile, SessionEndReason::needs_sign_in);
  return "this profile has no sign-in to resume on this computer";
}

std::variant<StartedServer, ServerStartFailure> resume_server_for_profile(const ServerLaunch& launch, ServerState& state,
                                                                          uint64_t generation,
                                                                          const std::string& profile) {
  auto started = start_server_for_profile(launch, profile, std::nullopt);
  if (auto* server = std::get_if<StartedServer>(&started)) return std::move(*server);
  const auto& failure = std::get<SessionOpenFailure>(started);
  // This case is tested first because it also raises the session-ended event. After it, a failure
  // with a text keeps that text, and one without becomes ServerUnreachable.
  if (failure.needs_sign_in()) return ServerStartFailure{report_no_sign_in(launch, state, generation, profile)};
  if (auto text = failure.text_unless_unreachable()) return ServerStartFailure{*text};
  return ServerStartFailure{ServerUnreachable{}};
}

std::variant<StartedServer, ServerStartFailure> resume_profile(const ServerLaunch& launch, ServerState& state,
                                                               const ProfileTool& tool,
                                                               const std::optional<std::string>& profile,
                                                               LaunchPermit permit, uint64_t generation) {
  LaunchPermit held = std::move(permit);  // released when this returns, whatever the road
  // Selecting comes before listing, and a failed selection ends the resume before the listing run.
  // Without a name the tool's current profile is left alone and the default row is used.
  if (profile) {
    Done used = use_profile(tool, *profile);
    if (!used) return ServerStartFailure{used.error()};
  }
  auto chosen = profile_to_resume(tool, profile);
  if (!chosen) return ServerStartFailure{chosen.error()};
  const ProfileToResume& row = chosen.value();
  if (auto* browser = std::get_if<BrowserSession>(&row)) {
    return resume_server_for_profile(launch, state, generation, browser->name);
  }
  // A profile with another token store gets the same event and text as a missing sign-in, without
  // an attempt to start a server.
  if (auto* other = std::get_if<OtherStore>(&row)) {
    return ServerStartFailure{report_no_sign_in(launch, state, generation, other->name)};
  }
  // Reached for NoProfile: there is no name to report, so no session-ended event is raised.
  return ServerStartFailure{std::string("no profile to resume")};
}

nlohmann::ordered_json aborted_session_task_value(const std::string& description) {
  return SessionOpenFailure{DesktopCallFailure::failed(description)}.to_json();
}

nlohmann::ordered_json start_failure_value(const ServerStartFailure& failure) {
  // The fixed reason lets a reader recognise this case without comparing the wording of the
  // message.
  if (std::holds_alternative<ServerUnreachable>(failure.value)) {
    return nlohmann::ordered_json{{"reason", "unreachable"}, {"message", failure.user_text()}};
  }
  return failure.user_text();
}

}  // namespace brevora
