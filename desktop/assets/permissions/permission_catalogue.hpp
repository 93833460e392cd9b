#pragma once
// Every permission and permission set that our shell's own modules and its three plugins define.
// A page grant names entries of this catalogue; the shell resolves grants against it and against
// nothing else, so a module's commands are callable only as far as these definitions allow.
#include <string>
#include <vector>

namespace brevora {

// A command of the shell is named "<group>.<command>", e.g. "event.listen"; names without a dot
// belong to the application itself.
struct PermissionDef {
  std::string id;  // within its group, e.g. "allow-listen"
  std::string description;
  std::vector<std::string> allow;  // commands of the group
  std::vector<std::string> deny;
  std::vector<std::string> scope;  // the values the allowed commands may act on; empty = none
};

struct PermissionSet {
  std::string id;
  std::string description;
  std::vector<std::string> members;  // "<group>:<permission or set>"
};

struct PermissionGroup {
  std::string name;
  bool plugin = false;
  std::vector<std::string> commands;
  std::vector<PermissionDef> permissions;
  std::vector<PermissionSet> sets;
};

using PermissionCatalogue = std::vector<PermissionGroup>;

// The catalogue compiled into this program: the nine core modules, the core group that gathers
// their defaults, and the dialog, opener and updater plugins.
const PermissionCatalogue& shell_permission_catalogue();

}  // namespace brevora
