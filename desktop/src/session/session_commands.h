#pragma once
// The window's commands that change the session it is connected on (browser sign-in, sign-out,
// role switch), the resume of a profile from a sign-in kept earlier, and the values they answer
// with. Each runs blocking; the shell runs it on a worker thread and turns the result into the
// command's answer.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "outcome.h"
#include "server_state.h"
#include "server_watch.h"
#include "session/call_failures.h"
#include "session/profiles.h"

namespace brevora {

// The endpoint unchanged, or a refusal whose text is the endpoint without its user part.
Outcome<std::string> check_sign_in_endpoint(const std::string& endpoint);

// Signs the profile in with the browser and installs its new local server; the server's handshake.
std::variant<Handshake, SessionOpenFailure> begin_sign_in(const ServerLaunch& launch, ServerState& state,
                                                          const std::string& name, const std::string& endpoint);

// Ends the session and runs the tool's sign-out; the failure's user text.
Done sign_out_session(const std::shared_ptr<KeptSession>& session);
// Signs the window's profile out and disconnects it, even when the tool's sign-out fails.
Done sign_out(ServerState& state);

// Moves the window's session into another role; the window hears of the move by "role-changed".
std::optional<SessionOpenFailure> switch_role(const ServerLaunch& launch, ServerState& state, uint32_t role_id);

// An argument the dispatcher must refuse before a command's body runs.
struct InvalidArgument {
  std::string command;
  std::string key;
  std::string reason;
};
// The role of a switch_role call read from the window's arguments.
std::variant<uint32_t, InvalidArgument> switch_role_argument(const nlohmann::json& arguments);

// "session-ended" with `needs_sign_in` while `generation` is still current, and the refusal text.
std::string report_no_sign_in(const ServerLaunch& launch, ServerState& state, uint64_t generation,
                              const std::string& profile);
// Starts the profile's local server from the sign-in the tool kept.
std::variant<StartedServer, ServerStartFailure> resume_server_for_profile(const ServerLaunch& launch, ServerState& state,
                                                                          uint64_t generation,
                                                                          const std::string& profile);
// Makes the named (or the default) profile the tool's current one and starts its local server from
// the sign-in the tool kept. The start's `permit` is released on every road out.
std::variant<StartedServer, ServerStartFailure> resume_profile(const ServerLaunch& launch, ServerState& state,
                                                               const ProfileTool& tool,
                                                               const std::optional<std::string>& profile,
                                                               LaunchPermit permit, uint64_t generation);
// What begin_sign_in and switch_role reject with when their task ended abnormally: the `failed`
// object with the run time's description, the shape of every other failure of theirs.
nlohmann::ordered_json aborted_session_task_value(const std::string& description);
// What start_server rejects with: an object for `unreachable`, a bare string for a text.
nlohmann::ordered_json start_failure_value(const ServerStartFailure& failure);

}  // namespace brevora
