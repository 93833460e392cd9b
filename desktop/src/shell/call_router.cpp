/*
 * Answers the calls a page makes or passes them on: the permission check comes first, then event
 * listening and the version query are answered here, and what remains goes to the handler given to
 * set_handler. One mutex guards the handler and the listener table, and it is not held while a
 * reply or the handler runs.
 */
#include "shell/call_router.h"

namespace brevora::shell {

namespace {

bool read_listener(const nlohmann::json& args, std::string& event, double& listener) {
  auto e = args.find("event");
  auto l = args.find("listener");
  if (e == args.end() || !e->is_string() || l == args.end() || !l->is_number()) return false;
  event = e->get<std::string>();
  listener = l->get<double>();
  return true;
}

}  // namespace

void CallRouter::set_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void CallRouter::route(CommandCall call, Reply reply) {
  if (!context_.command_allowed(call.command, call.window, call.origin)) {
    reply(CommandResult::failure(call.command + " not allowed"));
    return;
  }
  const bool listen = call.command == "event.listen", unlisten = call.command == "event.unlisten";
  if (listen || unlisten) {
    std::string event;
    double listener = 0;
    if (!read_listener(call.args, event, listener)) {
      reply(CommandResult::failure(call.command + " needs an event name and a listener number"));
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The set holds event and listener pairs, so listening twice with one number makes one
      // entry, and a single unlisten removes it.
      if (listen) listening_[call.window].emplace(event, listener);
      else listening_[call.window].erase({event, listener});
    }
    reply(CommandResult::success(nullptr));
    return;
  }
  if (call.command == "app.version") {
    reply(CommandResult::success(context_.config.version));
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied out so that the handler runs unlocked and may call back into the router; std::mutex
    // is not recursive.
    handler = handler_;
  }
  if (!handler) {
    reply(CommandResult::failure(call.command + " is not available"));
    return;
  }
  handler(std::move(call), std::move(reply));
}

void CallRouter::forget_window(const std::string& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  listening_.erase(window);
}

bool CallRouter::listens(const std::string& window, const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = listening_.find(window);
  if (found == listening_.end()) return false;
  // Entries differ by listener number too, so the event name alone is compared.
  for (const auto& entry : found->second) {
    if (entry.first == event) return true;
  }
  return false;
}

}  // namespace brevora::shell
