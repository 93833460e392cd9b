#pragma once
// The shell's side of every call a page makes, before any command body runs: who may call what
// (`command_allowed` against the window and the origin of its top page), the shell's own answers
// to event listening and the version query, and which windows listen to which events. Plain logic
// the GTK layer feeds; a call this refuses never reaches the command handler.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app_config.hpp"
#include "shell/shell.h"

namespace brevora::shell {

class CallRouter {
 public:
  explicit CallRouter(const AppContext& context) : context_(context) {}

  void set_handler(CommandHandler handler);
  // Answers through `reply`, now or later.
  void route(CommandCall call, Reply reply);
  // A window's page went away (closed, or navigated): its listeners end with it.
  void forget_window(const std::string& window);
  // Whether any page of the window listens to the event.
  bool listens(const std::string& window, const std::string& event) const;

 private:
  const AppContext& context_;
  mutable std::mutex mutex_;
  CommandHandler handler_;
  std::map<std::string, std::set<std::pair<std::string, double>>> listening_;  // window -> (event, listener)
};

}  // namespace brevora::shell
