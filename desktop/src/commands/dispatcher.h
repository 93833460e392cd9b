#pragma once
// The one handler the shell is given for the page's commands. It knows the program's 35 commands
// by name, fixed when the program is built: for each, which arguments it takes (page keys and the
// states the shell holds), whether its body runs at once or as a task, and which body runs. A
// refused argument runs no body; a name it does not know is not handled here.
#include <memory>
#include <string_view>

#include "commands/app_handle.h"
#include "shell/shell.h"

namespace brevora {

class CommandDispatcher {
 public:
  explicit CommandDispatcher(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  // False (and nothing done) for a name that is not one of the 35; otherwise the call is settled
  // through `reply`, now or from a task.
  bool dispatch(shell::CommandCall call, shell::Reply reply) const;
  // The handler for the shell: the dispatcher, and the refusal of every other name.
  shell::CommandHandler handler() const;

 private:
  std::shared_ptr<AppHandle> app_;
};

bool is_command_name(std::string_view name);
// The refusal of a name the dispatcher does not handle.
std::string unknown_command_text(const std::string& name);

}  // namespace brevora
