/*
 * Checks the permission catalogue and the rules that turn capabilities into grants. A capability
 * is given as a name, window patterns, a local flag, remote origins and a list of
 * "group:permission" names; resolve_permissions returns either the resolved grants or an error
 * text. The first tests walk the whole catalogue for consistency, the later ones resolve small
 * capabilities and ask command_allowed about single calls. The main window's grants are read from
 * the built app context, so a change to its capabilities or to the default sets shows up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "app_config.hpp"

using namespace brevora;

namespace {

// The result points into the catalogue passed in, which must outlive it; it is null when no group
// has that name.
const PermissionGroup* group(const PermissionCatalogue& cat, const std::string& name) {
  for (const auto& g : cat) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

}  // namespace

TEST(PermissionCatalogue, HoldsTheCoreModulesTheCoreGroupAndThreePlugins) {
  const auto& cat = shell_permission_catalogue();
  std::vector<std::string> names, plugins;
  for (const auto& g : cat) {
    names.push_back(g.name);
    if (g.plugin) plugins.push_back(g.name);
  }
  // Vectors are compared, so the order of the groups counts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "image", "resources", "menu",
                                             "tray", "core", "dialog", "opener", "updater"}));
  EXPECT_EQ(plugins, (std::vector<std::string>{"dialog", "opener", "updater"}));
  // Every command of a group can be allowed and denied on its own, and every group has a default set.
  for (const auto& g : cat) {
    // The allow and deny lists of all permissions in the group are merged into sets, so it does
    // not matter which permission covers a command. A command without an allow or a deny entry, or
    // an entry for a command the group does not list, breaks the equality.
    std::set<std::string> allowed, denied;
    for (const auto& p : g.permissions) {
      allowed.insert(p.allow.begin(), p.allow.end());
      denied.insert(p.deny.begin(), p.deny.end());
    }
    EXPECT_EQ(allowed, std::set<std::string>(g.commands.begin(), g.commands.end())) << g.name;
    EXPECT_EQ(denied, allowed) << g.name;
    // This has to end the test on failure, since front() on an empty vector is undefined.
    ASSERT_FALSE(g.sets.empty()) << g.name;
    EXPECT_EQ(g.sets.front().id, "default") << g.name;
  }
}

TEST(PermissionCatalogue, EverySetMemberIsDefined) {
  const auto& cat = shell_permission_catalogue();
  for (const auto& g : cat) {
    for (const auto& s : g.sets) {
      // Each set is resolved alone, so a member name that does not exist is reported together with
      // the set that holds it.
      auto r = resolve_permissions(cat, {{"t", {"main"}, true, {}, {g.name + ":" + s.id}}});
      EXPECT_TRUE(r.resolved) << g.name << ":" << s.id << " " << r.error;
    }
  }
}

TEST(PermissionResolution, TheMainWindowGetsTheNineCoreDefaultsAndNothingElse) {
  auto built = build_app_context(embedded_ui_assets());
  ASSERT_TRUE(built.context) << built.error;
  const ResolvedPermissions& p = built.context->permissions;
  // The number is the total of commands in the nine core default sets; adding a command to one of
  // those defaults changes it.
  EXPECT_EQ(p.allowed.size(), 92u);
  EXPECT_TRUE(p.denied.empty());
  for (const auto& [command, grants] : p.allowed) {
    // One grant per command means that no two capabilities give the same command; the index 0
    // below depends on it.
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << command;
    EXPECT_TRUE(grants[0].local) << command;
    EXPECT_TRUE(grants[0].remote_origins.empty()) << command;
    EXPECT_TRUE(grants[0].scope.empty()) << command;
    // The part before the first dot names the group: "window.title" gives "window".
    std::string module = command.substr(0, command.find('.'));
    const PermissionGroup* g = group(shell_permission_catalogue(), module);
    ASSERT_NE(g, nullptr) << command;
    EXPECT_FALSE(g->plugin) << command;
  }
  // The same grants as the core group's own default set.
  auto core = resolve_permissions(shell_permission_catalogue(), {{"t", {"main"}, true, {}, {"core:default"}}});
  ASSERT_TRUE(core.resolved);
  // Only the command names are compared here; windows, origins and scopes were checked in the loop
  // above.
  std::set<std::string> a, b;
  for (const auto& e : p.allowed) a.insert(e.first);
  for (const auto& e : core.resolved->allowed) b.insert(e.first);
  EXPECT_EQ(a, b);
}

TEST(PermissionResolution, DenialsWinAndScopesTravelWithTheirCommand) {
  const auto& cat = shell_permission_catalogue();
  const std::string page = "brevora://app";
  // Capability "a" both allows and denies window.title for main. Capability "b" allows it for
  // windows matching "pop-*", on the local page and on one remote origin, so the denial in "a"
  // must not reach those windows.
  auto r = resolve_permissions(cat, {{"a", {"main"}, true, {}, {"window:default", "window:deny-title", "opener:default"}},
                                     {"b", {"pop-*"}, true, {"https://app.example"}, {"window:allow-title"}}});
  ASSERT_TRUE(r.resolved) << r.error;
  const auto& p = *r.resolved;
  struct Case {
    const char* command;
    const char* window;
    std::string origin;
    bool allowed;
  } cases[] = {
      {"window.title", "main", page, false},  // denied for main although its default allows it
      {"window.is_visible", "main", page, true},
      {"window.title", "pop-1", page, true},
      {"window.title", "pop-1", "https://app.example", true},
      {"window.title", "pop-1", "https://app.example.evil", false},
      {"window.is_visible", "pop-1", page, false},
      {"own_command", "pop-1", "https://app.example", true},
      {"own_command", "other", page, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(p, c.command, c.window, c.origin, page), c.allowed) << c.command << " " << c.window << " " << c.origin;
  }
  // The count is asserted first because at() throws for a missing key.
  ASSERT_TRUE(p.allowed.count("opener.open_url"));
  EXPECT_FALSE(p.allowed.at("opener.open_url")[0].scope.empty());
  // An empty page origin never counts as local.
  EXPECT_FALSE(command_allowed(p, "window.is_visible", "main", "", ""));
}

TEST(PermissionResolution, RefusesUnknownNamesAndSetsThatContainThemselves) {
  PermissionCatalogue cat = shell_permission_catalogue();
  // Set "a" contains "b" and "b" contains "a", so expanding either one without a check for cycles
  // would never end.
  cat.push_back({"loop", false, {}, {}, {{"a", "", {"loop:b"}}, {"b", "", {"loop:a"}}}});
  EXPECT_NE(resolve_permissions(cat, {{"t", {"main"}, true, {}, {"loop:a"}}}).error.find("contains itself"), std::string::npos);
  // In turn these are a name without a colon, an empty permission name, an unknown group and an
  // unknown command.
  for (const char* bad : {"event", "event:", "nothing:default", "event:allow-nothing"}) {
    auto r = resolve_permissions(cat, {{"t", {"main"}, true, {}, {bad}}});
    EXPECT_FALSE(r.resolved) << bad;
  }
}
