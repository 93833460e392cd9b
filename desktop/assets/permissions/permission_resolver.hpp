#pragma once
// Turns the page grants of the application configuration into the table the shell consults on
// every call from a page, and answers that one question: may this page call this command?
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permission_catalogue.hpp"

namespace brevora {

// What a set of windows may ask of the shell. `local` grants apply to the application's own page
// content; a remote origin is covered only when listed exactly.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window-name patterns
  bool local = true;
  std::vector<std::string> remote_origins;
  std::vector<std::string> permissions;  // "<group>:<permission or set>"
};

struct CommandGrant {
  std::vector<std::string> windows;
  bool local = true;
  std::vector<std::string> remote_origins;
  std::vector<std::string> scope;
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // by "<group>.<command>"
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  // Windows and origins from which the application's own commands may be called: those the
  // capabilities cover.
  std::vector<CommandGrant> own_commands;
};

struct PermissionResolution {
  std::optional<ResolvedPermissions> resolved;
  std::string error;  // a grant naming nothing in the catalogue, or a set that contains itself
};

PermissionResolution resolve_permissions(const PermissionCatalogue& catalogue,
                                         const std::vector<Capability>& capabilities);

// Whether a page at `origin` in the window labelled `window` may call `command`. A command of a
// shell module needs a grant and no denial; any other command is the application's own and may be
// called from the windows and origins the capabilities cover. `page_origin` is the origin the
// application's own page content is served from.
bool command_allowed(const ResolvedPermissions& permissions, std::string_view command, std::string_view window,
                     std::string_view origin, std::string_view page_origin);

}  // namespace brevora
