/*
 * Flattens page grants into lists of grants per command, so that checking a call is a map lookup
 * and a scan. `resolve_permissions` hands each grant to `expand`, which follows sets down to plain
 * permissions with the help of `find`, and files each result under its command together with the
 * capability's windows and origins. `command_allowed` then reads only those tables. A single bad
 * grant fails the whole resolution, leaving `resolved` empty and `error` set.
 */
#include "permission_resolver.hpp"

#include <algorithm>
#include <set>

#include "config_checks.hpp"

namespace brevora {

namespace {

// After a successful lookup `group` and exactly one of the other two are set; after a failed one
// all are null. The pointers refer into the catalogue, which must outlive them.
struct Found {
  const PermissionGroup* group = nullptr;
  const PermissionDef* permission = nullptr;
  const PermissionSet* set = nullptr;
};

// Splits at the first colon, so "event:allow-listen" is looked up as "allow-listen" in the group
// "event". Permissions are tried before sets and would hide a set of the same id.
Found find(const PermissionCatalogue& catalogue, std::string_view qualified) {
  std::size_t colon = qualified.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view group = qualified.substr(0, colon), id = qualified.substr(colon + 1);
  for (const auto& g : catalogue) {
    if (g.name != group) continue;
    for (const auto& p : g.permissions) {
      if (p.id == id) return {&g, &p, nullptr};
    }
    for (const auto& s : g.sets) {
      if (s.id == id) return {&g, nullptr, &s};
    }
  }
  return {};
}

// Collects the plain permissions a grant stands for, following sets.
bool expand(const PermissionCatalogue& catalogue, const std::string& qualified, std::set<std::string>& open,
            std::vector<std::pair<const PermissionGroup*, const PermissionDef*>>& out, std::string& error) {
  Found f = find(catalogue, qualified);
  if (!f.group) {
    error = "the permission \"" + qualified + "\" is not defined";
    return false;
  }
  if (f.permission) {
    out.emplace_back(f.group, f.permission);
    return true;
  }
  // `open` holds the sets on the path being followed, so a failed insert means that this set led
  // back to itself.
  if (!open.insert(qualified).second) {
    error = "the permission set \"" + qualified + "\" contains itself";
    return false;
  }
  for (const auto& member : f.set->members) {
    if (!expand(catalogue, member, open, out, error)) return false;
  }
  // Leaving the path again lets two different sets share a member without being taken for a loop.
  open.erase(qualified);
  return true;
}

bool covers(const CommandGrant& grant, std::string_view window, std::string_view origin, std::string_view page_origin) {
  bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                               [&](const std::string& p) { return window_pattern_matches(p, window); });
  if (!window_ok) return false;
  // An empty `page_origin` never counts as the application's own, even when `origin` is empty as
  // well.
  if (grant.local && !page_origin.empty() && origin == page_origin) return true;
  return std::find(grant.remote_origins.begin(), grant.remote_origins.end(), origin) != grant.remote_origins.end();
}

bool any_covers(const std::vector<CommandGrant>& grants, std::string_view window, std::string_view origin,
                std::string_view page_origin) {
  return std::any_of(grants.begin(), grants.end(),
                     [&](const CommandGrant& g) { return covers(g, window, origin, page_origin); });
}

}  // namespace

PermissionResolution resolve_permissions(const PermissionCatalogue& catalogue,
                                         const std::vector<Capability>& capabilities) {
  PermissionResolution out;
  ResolvedPermissions resolved;
  for (const auto& cap : capabilities) {
    CommandGrant base{cap.windows, cap.local, cap.remote_origins, {}};
    // Added even when the capability lists no permissions: its windows and origins alone open the
    // application's own commands.
    resolved.own_commands.push_back(base);
    for (const auto& grant : cap.permissions) {
      std::set<std::string> open;
      std::vector<std::pair<const PermissionGroup*, const PermissionDef*>> plain;
      if (!expand(catalogue, grant, open, plain, out.error)) return out;
      for (const auto& [group, permission] : plain) {
        CommandGrant g = base;
        g.scope = permission->scope;
        for (const auto& c : permission->allow) resolved.allowed[group->name + "." + c].push_back(g);
        for (const auto& c : permission->deny) resolved.denied[group->name + "." + c].push_back(g);
      }
    }
  }
  // Set only once every grant has been expanded, so a caller never receives a partial table.
  out.resolved = std::move(resolved);
  return out;
}

bool command_allowed(const ResolvedPermissions& permissions, std::string_view command, std::string_view window,
                     std::string_view origin, std::string_view page_origin) {
  if (command.empty()) return false;
  if (command.find('.') == std::string_view::npos) {
    return any_covers(permissions.own_commands, window, origin, page_origin);
  }
  // Denials come first and win over any allowance, whichever capability each came from. They still
  // have to cover this window and origin, so denying a command to one window leaves the others
  // alone.
  if (auto d = permissions.denied.find(command); d != permissions.denied.end()) {
    if (any_covers(d->second, window, origin, page_origin)) return false;
  }
  auto a = permissions.allowed.find(command);
  return a != permissions.allowed.end() && any_covers(a->second, window, origin, page_origin);
}

}  // namespace brevora
