/*
 * Fills the configuration from literals and build macros, checks it, and turns it into the context
 * the shell runs from. A configuration goes through check_app_config first, and the first problem
 * found ends the build with an error and no context. The later steps rely on that order: they
 * dereference the parsed version and the resolved permissions without testing them again.
 */
#include "app_config.hpp"

#include <algorithm>

#include "icons/brand_icon.hpp"
#include "pack/content_policy.hpp"
#include "shell_channel.hpp"

#ifndef BREVORA_UPDATE_FEED
#error "BREVORA_UPDATE_FEED must be defined by the build"
#endif
#ifndef BREVORA_UPDATER_PUBKEY
#error "BREVORA_UPDATER_PUBKEY must be defined by the build"
#endif

namespace brevora {

AppConfig compiled_app_config() {
  AppConfig c;
  c.product_name = "Brevora";
  c.version = BREVORA_DESKTOP_VERSION;
  c.identifier = "com.brevora.desktop";
  c.package_name = "brevora-desktop";
  c.description = "Brevora desktop shell \u2014 hosts user-authored apps over the local query server.";

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Brevora";
  main.width = 1180;
  main.height = 800;
  main.min_width = 880;
  main.min_height = 600;
  c.windows.push_back(main);

  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.content_policy = ui_pack::base_content_policy();

  c.updater.endpoints = {BREVORA_UPDATE_FEED};
  c.updater.public_key = BREVORA_UPDATER_PUBKEY;

  // The page needs events and the version; the core defaults also carry the read-only queries and
  // the menu, image and tray operations. No plugin is granted: the page reaches updates through the
  // application's own commands.
  Capability cap;
  cap.identifier = "main-window";
  cap.windows = {"main"};
  cap.local = true;
  for (const char* m : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    cap.permissions.push_back(std::string(m) + ":default");
  }
  c.capabilities.push_back(cap);
  // Only the catalogue's address is kept, and copies of the configuration share it, so the
  // catalogue must outlive them all.
  c.permission_catalogue = &shell_permission_catalogue();
  return c;
}

std::string check_app_config(const AppConfig& c) {
  if (!parse_semantic_version(c.version)) return "the version \"" + c.version + "\" is not a semantic version";
  // AppContext::main_window() takes windows.front(), which needs at least one entry.
  if (c.windows.size() != 1) return "the configuration must hold exactly one window";
  const WindowConfig& w = c.windows.front();
  // Equal sizes pass. The compiled window opens at 1180 by 800 against a minimum of 880 by 600.
  if (w.min_width > w.width || w.min_height > w.height) return "the window opens smaller than its minimum size";
  if (!c.permission_catalogue) return "the configuration carries no permission catalogue";
  for (const auto& cap : c.capabilities) {
    for (const auto& p : cap.windows) {
      if (!is_window_pattern(p)) return "the window pattern \"" + p + "\" is not a window-name pattern";
    }
  }
  auto resolution = resolve_permissions(*c.permission_catalogue, c.capabilities);
  if (!resolution.resolved) return resolution.error;
  for (const auto& group : *c.permission_catalogue) {
    // Groups not marked as plugins may be granted freely. For a plugin group, one allowed command
    // is enough to refuse the configuration, whichever windows the grant names.
    if (!group.plugin) continue;
    for (const auto& [command, grants] : resolution.resolved->allowed) {
      // The dot belongs to the compared prefix, so a group named "fs" would catch "fs.read" but
      // not "fsx.read".
      if (command.compare(0, group.name.size() + 1, group.name + ".") == 0) {
        return "the page must not be granted the " + group.name + " plugin";
      }
    }
  }
  if (c.updater.endpoints.empty()) return "the updater has no feed";
  for (const auto& e : c.updater.endpoints) {
    if (auto why = check_update_feed(e); !why.empty()) return why;
  }
  if (auto why = check_updater_public_key(c.updater.public_key); !why.empty()) return why;
  return {};
}

std::string AppContext::content_policy_for(std::string_view page_path) const {
  return assets->content_policy_for(config.content_policy, page_path);
}

bool AppContext::command_allowed(std::string_view command, std::string_view window_label,
                                 std::string_view origin) const {
  // The namespace must be spelled out: inside this member the bare name finds the member itself,
  // which takes three arguments, and the call would not compile.
  return brevora::command_allowed(permissions, command, window_label, origin, shell_channel::kPageOrigin);
}

AppContextBuild build_app_context(const AppConfig& config, const UiAssetTable& assets) {
  AppContextBuild out;
  if (auto why = check_app_config(config); !why.empty()) {
    out.error = "the generated application context failed during creation: " + why;
    return out;
  }
  AppContext ctx;
  ctx.config = config;
  ctx.version = *parse_semantic_version(config.version);
  // The context points at the caller's table instead of copying it, so the table must live as long
  // as the context.
  ctx.assets = &assets;
  ctx.window_icon = default_window_icon();
  // check_app_config has already resolved these same inputs and refused them if there was no
  // result, hence the dereference without a test.
  ctx.permissions = std::move(*resolve_permissions(*config.permission_catalogue, config.capabilities).resolved);
  ctx.init_scripts.assign(page_init_scripts(), page_init_scripts() + page_init_script_count());
  out.context = std::move(ctx);
  return out;
}

AppContextBuild build_app_context(const UiAssetTable& assets) { return build_app_context(compiled_app_config(), assets); }

WindowIcon default_window_icon() {
  WindowIcon icon;
  // The drawing is square and takes only the width, so height must stay equal to it: 32 * 32 * 4
  // gives 4096 bytes.
  icon.rgba = icons::draw_brand_icon(icon.width);
  return icon;
}

}  // namespace brevora
