// Requests to the local server.
#include "commands/server_request.h"

#include <array>

#include "commands/form_encoding.h"
#include "commands/local_http.h"

namespace brevora {
namespace {

// Answers are handed to the page as values that are written out recursively; a nesting this deep
// is no answer of the local server and would exhaust the stack instead.
constexpr size_t kAnswerDepthLimit = 1000;

// Counts open brackets in a plain loop, so the check itself needs no recursion. Brackets inside
// strings do not count: ["[["] reaches depth 1. Bracket kinds are not matched and a stray closer
// at depth 0 is ignored, since malformed text is left to the parser. With a limit of 1000, the
// 1001st open bracket fails.
bool nesting_within(const std::string& text, size_t limit) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Has to name the same commands as server_request_for: one handled there but absent here is not
// recognised by is_server_request_command. The array size changes along with the list.
constexpr std::array<std::string_view, 13> kRequestCommands = {
    "app_branches",       "app_url",       "app_readme",    "app_thumbnail",  "launchpad",
    "save_launchpad",     "list_all_apps", "list_projects", "create_project", "local_settings",
    "set_local_settings", "current_user",  "list_roles"};

ServerRequest get(std::string path) { return ServerRequest{"GET", std::move(path), {}, std::nullopt}; }

}  // namespace

// The body is decoded before the status is looked at, so a 500 with an HTML body, or a 204 with an
// empty one, gives the decoding error. Outside 200 to 299, a string under "error" becomes the
// failure text: {"error": "no app"} gives "no app", while {"error": 5} or a list gives "request
// failed".
std::variant<nlohmann::json, RequestFailure> read_server_answer(long status, const std::string& body) {
  const RequestFailure undecodable{"error decoding response body", false};
  if (!nesting_within(body, kAnswerDepthLimit)) return undecodable;
  // The last argument turns parse exceptions off; a syntax error comes back as a discarded value
  // instead.
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return undecodable;
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) return RequestFailure{error->get<std::string>(), false};
  }
  return RequestFailure{"request failed", false};
}

std::variant<nlohmann::json, RequestFailure> exchange_server_request(const std::string& base_url,
                                                                     const std::string& control_token,
                                                                     const ServerRequest& request,
                                                                     const std::atomic<bool>* abandon) {
  LocalExchange exchange;
  exchange.abandon = abandon;
  exchange.method = request.method;
  exchange.url = base_url + request.path;
  if (!request.query.empty()) exchange.url += "?" + form_encode(request.query);
  exchange.bearer_token = control_token;
  if (request.body) exchange.json_body = request.body->dump();
  LocalAnswer answer = exchange_local(exchange);
  // The flag marks a failure without any answer head. send_server_request logs only these; a
  // failure with an answer goes to the page alone.
  if (!answer.reached) return RequestFailure{answer.error, true};
  if (answer.body_unreadable) return RequestFailure{"error decoding response body", false};
  return read_server_answer(answer.status, answer.body);
}

// Waits until the gate is open, runs the exchange as a transfer, and hands `done` the value or the
// failure text. The callbacks share ownership of the state, gate and request, but hold the runtime
// by reference, so it must outlive them.
void send_server_request(AsyncRuntime& runtime, std::shared_ptr<ServerState> state, ServerRequest request,
                         std::function<void(Outcome<nlohmann::json>)> done) {
  auto gate = state->gate();
  auto shared = std::make_shared<ServerRequest>(std::move(request));
  // The lambda is mutable so that it can move `done` on to the transfer, which means it can serve
  // only one run.
  gate->wait_while_closed(runtime.executor(), [&runtime, state, gate, shared, done = std::move(done)]() mutable {
    runtime.spawn_transfer(
        [&runtime, state, shared]() -> std::variant<nlohmann::json, RequestFailure> {
          // Asked for after the wait and inside the transfer, so the address and token are those
          // in force when the request goes out, not when the page called.
          auto connection = state->connection();
          if (!connection) return RequestFailure{connection.error(), false};
          auto [base_url, token] = connection.take();
          return exchange_server_request(base_url, token, *shared, &runtime.stopping());
        },
        [&runtime, state, gate, shared, done = std::move(done)](std::variant<nlohmann::json, RequestFailure> outcome) {
          // A value is passed on at once even if the gate has closed meanwhile; only failures are
          // held back.
          if (auto* value = std::get_if<nlohmann::json>(&outcome)) return done(std::move(*value));
          auto failure = std::get<RequestFailure>(std::move(outcome));
          auto report = [state, shared, failure, done](bool cut_off) {
            if (failure.unreached) {
              state->log(
                  shared->path +
                  (cut_off ? " was cut off by an update that did not install: " : " did not reach the server: ") +
                  failure.text);
            }
            done(fail(failure.text));
          };
          // An update that closed the gate may be why the server went away: its failure reaches
          // the page only once the update has given up.
          if (gate->is_closed()) {
            gate->wait_while_closed(runtime.executor(), [report] { report(true); });
          } else {
            report(false);
          }
        });
  });
}

bool is_server_request_command(std::string_view command) {
  for (auto name : kRequestCommands) {
    if (name == command) return true;
  }
  return false;
}

// Turns a command and its page arguments into method, path, query and body without sending
// anything. The first missing or mistyped argument ends it with that argument's own error.
Outcome<ServerRequest> server_request_for(const std::string& command, const CallArgs& args) {
  auto text = [&](const char* key) { return args.text(key); };
  if (command == "app_branches" || command == "app_readme") {
    auto project = text("project");
    if (!project) return fail(project.error());
    ServerRequest request = get(command == "app_branches" ? "/app-branches" : "/app-readme");
    request.query = {{"project", project.take()}};
    return request;
  }
  if (command == "app_url" || command == "app_thumbnail") {
    auto project = text("project");
    if (!project) return fail(project.error());
    auto name = text("name");
    if (!name) return fail(name.error());
    ServerRequest request = get(command == "app_url" ? "/app-url" : "/app-thumbnail");
    request.query = {{"project", project.take()}, {"name", name.take()}};
    // Only app_url takes a branch. Project p, name n and branch b give
    // /app-url?project=p&name=n&branch=b; without a branch the last field is left out rather than
    // sent empty.
    if (command == "app_url") {
      auto branch = args.optional_text("branch");
      if (!branch) return fail(branch.error());
      if (branch.value()) request.query.emplace_back("branch", *branch.take());
    }
    return request;
  }
  if (command == "save_launchpad") {
    auto based_on = args.unsigned_integer("basedOn");
    if (!based_on) return fail(based_on.error());
    // The root is forwarded as the page gave it, with no check of its shape here.
    auto root = args.value("root");
    if (!root) return fail(root.error());
    return ServerRequest{
        "PUT", "/launchpad", {}, nlohmann::json{{"based_on", based_on.value()}, {"root", root.take()}}};
  }
  if (command == "create_project") {
    auto name = text("name");
    if (!name) return fail(name.error());
    auto description = args.optional_text("description");
    if (!description) return fail(description.error());
    nlohmann::json body{{"name", name.take()}};
    // Without a description the key is left out of the body, not sent as null.
    if (description.value()) body["description"] = *description.take();
    return ServerRequest{"POST", "/projects", {}, std::move(body)};
  }
  if (command == "set_local_settings") {
    // Starts as an explicit object so that a call with neither flag sends {} and not null. A flag
    // the page left out is not sent: cache true alone gives {"cache": true}, with no word on
    // execution.
    nlohmann::json body = nlohmann::json::object();
    for (const char* key : {"cache", "execution"}) {
      auto flag = args.optional_boolean(key);
      if (!flag) return fail(flag.error());
      if (flag.value()) body[key] = *flag.value();
    }
    return ServerRequest{"PUT", "/settings", {}, std::move(body)};
  }
  if (command == "launchpad") return get("/launchpad");
  if (command == "list_all_apps") return get("/gallery");
  if (command == "list_projects") return get("/projects");
  if (command == "local_settings") return get("/settings");
  if (command == "current_user") return get("/user");
  if (command == "list_roles") return get("/roles");
  // Reached only by a name that none of the branches above handles.
  return fail("Command " + command + " not found");
}

}  // namespace brevora
