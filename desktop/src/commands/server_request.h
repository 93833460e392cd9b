#pragma once
// The thirteen commands that are one request to the local server each, and the request itself:
// it waits while an update holds the launch gate, adds the control token (the page never holds
// it), and turns the answer into the JSON value or the failure text the page receives.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/call_args.h"
#include "outcome.h"
#include "runtime.h"
#include "server_state.h"

namespace brevora {

struct ServerRequest {
  std::string method;  // GET, POST or PUT
  std::string path;    // begins with "/"; also names the request in the shell log
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<nlohmann::json> body;
};

// A failure of one request; only an unreached one (nothing sent, or no answer head) is logged.
struct RequestFailure {
  std::string text;
  bool unreached = false;
};

// One exchange, blocking, against a known server; a raised `abandon` cuts it short.
std::variant<nlohmann::json, RequestFailure> exchange_server_request(const std::string& base_url,
                                                                     const std::string& control_token,
                                                                     const ServerRequest& request,
                                                                     const std::atomic<bool>* abandon = nullptr);

// The answer mapping: a 2xx answer's JSON value, else its "error" text or "request failed".
std::variant<nlohmann::json, RequestFailure> read_server_answer(long status, const std::string& body);

// The request as a task: waits for the gate, exchanges on the transfer pool, and logs an
// unreached failure (after waiting out an update that closed the gate meanwhile).
void send_server_request(AsyncRuntime& runtime, std::shared_ptr<ServerState> state, ServerRequest request,
                         std::function<void(Outcome<nlohmann::json>)> done);

// Whether the name is one of the thirteen, and the request one of them makes from its arguments.
bool is_server_request_command(std::string_view command);
Outcome<ServerRequest> server_request_for(const std::string& command, const CallArgs& args);

}  // namespace brevora
