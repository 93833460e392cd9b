#pragma once
// The commands of the boot and connect screens: start_server resumes a profile kept on this
// computer and starts its local server (or answers the running one's handshake), and
// list_profiles, save_profile and forget_profile run the tool's profile subcommands. Each waits
// for the tool on the blocking pool and settles the page's call from there.
#include <memory>

#include "commands/app_handle.h"
#include "commands/call_args.h"

namespace brevora {

void start_server_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply);
void list_profiles_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply);
void save_profile_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply);
void forget_profile_command(std::shared_ptr<AppHandle> app, const CallArgs& args, shell::Reply reply);

}  // namespace brevora
