/*
 * Builds the table that page grants are looked up in, once per process. `module` turns lists of
 * command names into an allow and a deny permission per command plus one default set; `build`
 * calls it for each core module, gathers their defaults under one more group, then appends the
 * plugins. `shell_permission_catalogue` runs `build` on its first call and hands out the same
 * constant table afterwards. Sets name their members as text, and nothing here checks those names,
 * so a mistyped one shows up only when a grant that reaches it is resolved.
 */
#include "permission_catalogue.hpp"

#include <algorithm>

namespace brevora {

namespace {

// Works on its own copy, so the caller's command name keeps its underscores: "emit_to" becomes
// "emit-to" for the permission id "allow-emit-to", while the command listed inside that permission
// stays "emit_to".
std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// A module whose every command has an allow and a deny permission of its own, and whose default
// set allows `defaults`.
PermissionGroup module(std::string name, bool plugin, std::vector<std::string> defaults,
                       std::vector<std::string> others, std::string default_description) {
  PermissionGroup g;
  // `name` is emptied by this move; the set members below therefore have to be built from
  // `g.name`.
  g.name = std::move(name);
  g.plugin = plugin;
  // Copied rather than moved, because `defaults` is read once more when the default set is filled.
  g.commands = defaults;
  g.commands.insert(g.commands.end(), others.begin(), others.end());
  for (const auto& c : g.commands) {
    // The last braces are the scope. It stays empty for the permissions made here; one that needs
    // a scope is added by hand, as for the opener.
    g.permissions.push_back({"allow-" + hyphenated(c), "Allows the " + c + " command.", {c}, {}, {}});
    // Deny permissions join no default set, so a denial takes effect only when a grant names it or
    // a set containing it.
    g.permissions.push_back({"deny-" + hyphenated(c), "Denies the " + c + " command.", {}, {c}, {}});
  }
  PermissionSet set{"default", std::move(default_description), {}};
  // Members carry the group name because the resolver looks up full names. For the module "event"
  // and the command "emit_to" this adds "event:allow-emit-to".
  for (const auto& c : defaults) set.members.push_back(g.name + ":allow-" + hyphenated(c));
  g.sets.push_back(std::move(set));
  return g;
}

PermissionCatalogue build() {
  PermissionCatalogue cat;
  cat.push_back(module("path", false,
                       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                        "is_absolute", "separator", "delimiter"},
                       {}, "Every path query: resolving the well-known folders and taking paths apart."));
  cat.push_back(module("event", false, {"listen", "unlisten", "emit", "emit_to"}, {},
                       "Listening to, unlistening from and emitting events."));
  // Commands in the second list get permissions but stay out of the default set: "window:default"
  // allows "window.title", while "window.set_title" also needs "window:allow-set-title". Moving a
  // name between the lists changes what every page holding the default may do.
  cat.push_back(module("window", false,
                       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
                        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                        "is_always_on_top", "is_always_on_bottom", "is_skip_taskbar", "title", "theme",
                        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                        "cursor_position"},
                       {"create", "center", "request_user_attention", "set_enabled", "set_resizable",
                        "set_maximizable", "set_minimizable", "set_closable", "set_title", "maximize", "unmaximize",
                        "toggle_maximize", "minimize", "unminimize", "show", "hide", "close", "destroy",
                        "set_decorations", "set_shadow", "set_always_on_top", "set_always_on_bottom", "set_size",
                        "set_min_size", "set_max_size", "set_position", "set_fullscreen", "set_focus", "set_icon",
                        "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
                        "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
                        "set_progress_bar", "set_theme", "set_badge_count", "set_background_color"},
                       "The read-only window queries."));
  cat.push_back(module("webview", false,
                       {"get_all_webviews", "webview_position", "webview_size", "webview_zoom", "webview_url"},
                       {"create_webview", "create_webview_window", "set_webview_size", "set_webview_position",
                        "set_webview_focus", "set_webview_zoom", "set_webview_background_color", "webview_show",
                        "webview_hide", "webview_close", "reparent", "clear_all_browsing_data", "print",
                        "toggle_devtools"},
                       "The read-only web view queries."));
  // "show" and "hide" exist in the window module too; the group name keeps "app.show" and
  // "window.show" apart, so a grant of one says nothing about the other.
  cat.push_back(module("app", false,
                       {"version", "name", "identifier", "runtime_version", "default_window_icon", "bundle_type"},
                       {"show", "hide", "set_app_theme", "set_dock_visibility", "remove_data_store"},
                       "The read-only application queries."));
  cat.push_back(module("image", false, {"new", "from_bytes", "from_path", "from_rgba", "rgba", "size"}, {},
                       "Making images and reading them."));
  cat.push_back(module("resources", false, {"close"}, {}, "Closing resources the page holds."));
  cat.push_back(module("menu", false,
                       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
                        "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon",
                        "set_as_windows_menu", "set_as_help_menu"},
                       {}, "Building menus and their items and showing them."));
  cat.push_back(module("tray", false,
                       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
                       {}, "Making tray icons and changing them."));

  PermissionGroup core;
  core.name = "core";
  PermissionSet core_default{"default", "The default sets of every core module.", {}};
  // This must run while `cat` holds the core modules alone. Nine members result, from
  // "path:default" to "tray:default"; a plugin appended earlier would become part of
  // "core:default" and be granted along with it.
  for (const auto& g : cat) core_default.members.push_back(g.name + ":default");
  core.sets.push_back(std::move(core_default));
  cat.push_back(std::move(core));

  cat.push_back(module("dialog", true, {"open", "save", "message", "ask", "confirm"}, {},
                       "Every dialog: opening and saving files and asking the user."));
  // Kept in a local variable so that it can be extended before it goes into the catalogue.
  PermissionGroup opener = module("opener", true, {"reveal_item_in_dir"}, {"open_url", "open_path"},
                                  "Revealing items and opening web and mail addresses with the system.");
  // Allows the same command as the "allow-open-url" that `module` made, but with a list of address
  // patterns, which the resolver copies into the grant as its scope.
  opener.permissions.push_back({"allow-default-urls",
                                "Allows opening web and mail addresses with the system.",
                                {"open_url"},
                                {},
                                {"http://*", "https://*", "mailto:*", "tel:*"}});
  // `module` makes exactly one set, so the front one is "default". With this member
  // "opener:default" covers "reveal_item_in_dir" and, with the scope above, "open_url";
  // "open_path" still needs its own grant.
  opener.sets.front().members.push_back("opener:allow-default-urls");
  cat.push_back(std::move(opener));
  cat.push_back(module("updater", true, {"check", "download", "install", "download_and_install"}, {},
                       "Checking for, downloading and installing updates."));
  return cat;
}

}  // namespace

// The local static is initialised once even if several threads arrive together, and it lives until
// the program ends, so references and pointers into it can be kept.
const PermissionCatalogue& shell_permission_catalogue() {
  static const PermissionCatalogue catalogue = build();
  return catalogue;
}

}  // namespace brevora
