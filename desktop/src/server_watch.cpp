/*
 * Restarts a local server that ended by itself and keeps the running one in step with its
 * session's role. The watcher polls the shared ServerState for an exit and starts a new server for
 * the same session, up to a limit of attempts. A role change first offers the running server the
 * new token and starts another only if it does not follow. Both paths take a permit from the
 * launch gate before spawning and install under a generation number, so a start that was overtaken
 * meanwhile is discarded. Outcomes go to the shell log and, as named events, to the window.
 */
#include "server_watch.h"

#include <thread>

#include "logs/redact.h"
#include "platform/os_error.h"

namespace brevora {

LocalServerWatch::LocalServerWatch(std::shared_ptr<ServerState> state, std::shared_ptr<EventSink> events,
                                   LocalServerOptions server_options, WatchTimings timings)
    : state_(std::move(state)),
      events_(std::move(events)),
      server_options_(server_options),
      timings_(timings) {}

// The flag is read again after the sleep so that a stop set meanwhile starts no further check. A
// stop is therefore noticed up to one interval late, 2 seconds by default, plus the length of a
// check already under way.
void LocalServerWatch::run(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    std::this_thread::sleep_for(timings_.check_interval);
    if (stop.load()) break;
    check();
  }
}

void LocalServerWatch::check() {
  auto exited = state_->check_exit();
  if (!exited) {
    ++healthy_;
    // With the defaults, 30 passes 2 seconds apart, about a minute without an exit, forget the
    // earlier failures.
    if (healthy_ >= timings_.healthy_checks_to_clear) failures_ = 0;
    return;
  }
  std::string exit_text = platform::exit_status_text(exited->exit_code);
  state_->log("the local server exited unexpectedly (" + exit_text + ")");
  events_->emit("sidecar-exited", exit_text);
  healthy_ = 0;

  // With the default of 3, the first three exits in a row each lead to a restart attempt, and the
  // fourth finds the count at 3 and gives up. The count then returns to zero, so a server started
  // later gets its full number of attempts.
  if (failures_ >= timings_.attempts_before_giving_up) {
    state_->log("not restarting it again: it has failed too many times in a row");
    if (state_->take_if_generation(exited->generation)) {
      events_->emit("sidecar-failed", "the local server keeps stopping");
    }
    failures_ = 0;
    return;
  }
  // A refusal returns before the count is raised, so a closed gate uses up no attempt. The permit
  // lives until this function returns and so covers the spawn and the install.
  auto begun = state_->gate()->begin_launch();
  if (auto* refusal = std::get_if<std::string>(&begun)) {
    state_->log("not restarting the local server: " + *refusal);
    return;
  }
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  ++failures_;

  auto sign_in = server_sign_in_renewed(exited->session);
  if (!sign_in) {
    state_->log("not restarting the local server: " + sign_in.error());
    // The window hears of the failure only if the generation that exited is still the one held;
    // otherwise something newer has taken its place and the event would be misleading.
    if (state_->take_if_generation(exited->generation)) events_->emit("sidecar-failed", redact_secrets(sign_in.error()));
    return;
  }
  // The sink holds the state weakly, so a copy that outlives this call does not keep the state
  // alive; once the state is gone, its text is dropped.
  std::weak_ptr<ServerState> weak_state = state_;
  ShellLogSink sink = [weak_state](const std::string& text) {
    if (auto state = weak_state.lock()) state->log(text);
  };
  auto started = spawn_local_server(permit, sign_in.take(), sink, server_options_);
  if (!started) {
    state_->log("restart failed: " + started.error());
    if (state_->take_if_generation(exited->generation)) events_->emit("sidecar-failed", redact_secrets(started.error()));
    return;
  }
  // Copied out first, because take() below moves the server away while the log path and port are
  // still needed.
  Handshake handshake = started.value()->handshake;
  std::optional<std::string> announced_log = handshake.log;
  if (state_->install_if_current(exited->generation, started.take(), exited->session)) {
    state_->follow_log_path(announced_log);
    state_->log("restarted the local server on port " + std::to_string(handshake.port) + " (attempt " +
                std::to_string(failures_) + ")");
    events_->emit("sidecar-restarted", to_json(handshake));
  } else {
    state_->log("discarded a restart: the user had moved past it, or an update is installing");
  }
}

// Without a sink the event is dropped silently; the same holds for the other two senders.
void SessionEvents::send_role_changed(const Handshake& handshake, uint32_t role_id, bool started_in_this_window) const {
  if (!sink) return;
  nlohmann::ordered_json payload = nlohmann::json::object();
  payload["handshake"] = to_json(handshake);
  payload["role_id"] = role_id;
  payload["started_in_this_window"] = started_in_this_window;
  sink->emit("role-changed", payload);
}

void SessionEvents::send_role_change_failed(const std::string& profile, const std::string& message) const {
  if (!sink) return;
  nlohmann::ordered_json payload = nlohmann::json::object();
  payload["profile"] = profile;
  payload["message"] = redact_secrets(message);
  sink->emit("role-change-failed", payload);
}

void SessionEvents::session_ended(const std::string& profile, SessionEndReason reason) const {
  if (!sink) return;
  nlohmann::ordered_json payload = nlohmann::json::object();
  payload["profile"] = profile;
  payload["reason"] = session_end_reason_name(reason);
  sink->emit("session-ended", payload);
}

void log_role_moved(const ShellLogSink& log, uint32_t role_id, bool started_in_this_window) {
  log("the session moved into role " + std::to_string(role_id) + " from " +
      (started_in_this_window ? "this window" : "outside this window"));
}

// Ends quietly when the state is gone or holds no running server for this session. A server
// without a pipe counts as one that did not follow, and so is replaced.
void replace_server_for_role(const ServerLaunch& launch, const std::shared_ptr<KeptSession>& session, uint32_t role_id,
                             bool started_in_this_window) {
  auto state = launch.state.lock();
  if (!state) return;
  auto view = state->running_view_for(session);
  if (!view) return;
  Done followed = view->pipe ? view->pipe->send_token_and_wait(session, role_id, launch.role_follow_wait)
                             : Done(fail("the local server took no token"));
  // The wait above can last the whole role_follow_wait, 5 seconds by default. If another start or
  // a stop changed the generation meanwhile, this role change no longer concerns the current
  // server.
  if (!state->is_current_generation(view->generation)) return;
  if (followed) {
    log_role_moved(launch.log, role_id, started_in_this_window);
    launch.events.send_role_changed(view->handshake, role_id, started_in_this_window);
    return;
  }
  launch.log("the local server did not follow role " + std::to_string(role_id) + ", so it is replaced: " +
             followed.error());
  // Logged on this path too, since the session is in the new role whether or not the server
  // followed.
  log_role_moved(launch.log, role_id, started_in_this_window);

  auto begun = launch.gate->begin_launch();
  if (std::holds_alternative<std::string>(begun)) {
    launch.log("not replacing the local server: an update is installing");
    return;
  }
  LaunchPermit permit = std::move(std::get<LaunchPermit>(begun));
  // The replacement gets its own generation, which both the failure path and the install below
  // check. None means there is nothing to replace for this session any more.
  auto generation = state->begin_replacement(session);
  if (!generation) return;
  auto started = spawn_local_server(permit, server_sign_in_kept(session), launch.log, launch.server_options);
  if (!started) {
    launch.log("replacing the local server failed: " + started.error());
    if (state->take_if_generation(*generation)) launch.events.send_role_change_failed(session->profile(), started.error());
    return;
  }
  Handshake handshake = started.value()->handshake;
  if (state->install_if_current(*generation, started.take(), session)) {
    state->follow_log_path(handshake.log);
    launch.log("replaced the local server for role " + std::to_string(role_id) + ", on port " +
               std::to_string(handshake.port));
    launch.events.send_role_changed(handshake, role_id, started_in_this_window);
  } else {
    launch.log("discarded a replacement of the local server: the user had moved past it, or an update is installing");
  }
}

// Returns only the failure of the switch itself. A replacement that fails afterwards is reported
// through the log and the role-change-failed event, and this still returns none.
std::optional<DesktopCallFailure> switch_role_and_replace(const ServerLaunch& launch,
                                                          const std::shared_ptr<KeptSession>& session,
                                                          uint32_t role_id) {
  const auto start = std::chrono::steady_clock::now();
  auto switched = session->switch_role(role_id);
  std::optional<DesktopCallFailure> failure;
  if (auto* carried = std::get_if<std::optional<uint32_t>>(&switched)) {
    // A role in the answer goes through the follow-or-replace path. An empty answer only has the
    // session's token sent to the server.
    if (*carried) {
      replace_server_for_role(launch, session, **carried, true);
    } else if (auto state = launch.state.lock()) {
      state->send_session_token(session);
    }
  } else {
    failure = std::get<DesktopCallFailure>(switched);
  }
  // Measured after the replacement, so the logged time includes any wait for the server to follow
  // and the start of a new one.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (failure) {
    launch.log("the switch into role " + std::to_string(role_id) + " was refused after " +
               std::to_string(elapsed.count()) + " ms: " + failure->user_text());
  } else {
    launch.log("the switch into role " + std::to_string(role_id) + " took " + std::to_string(elapsed.count()) + " ms");
  }
  return failure;
}

}  // namespace brevora
