#pragma once
// The desktop program's fixed application configuration: who it is, its one window, the page's
// security policy, the updater's settings and what the page may ask of the shell. Made at build
// time and compiled in; built once at start and read-only afterwards, from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_checks.hpp"
#include "page_scripts.hpp"
#include "permissions/permission_catalogue.hpp"
#include "permissions/permission_resolver.hpp"
#include "ui_assets.hpp"

namespace brevora {

struct WindowConfig {
  std::string label;
  std::string url;  // from the program's own assets
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool create_at_start = false;  // the start-up makes it from this entry itself
  bool visible = true, focus = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, file_drop = true;
  bool fullscreen = false, maximized = false, always_on_top = false, always_on_bottom = false;
  bool transparent = false, skip_taskbar = false, center = false;
};

enum class InstallerMode { basic_ui, quiet, passive };

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file
  bool require_signed_version = true;
  InstallerMode windows_install_mode = InstallerMode::passive;
  bool allow_downgrades = false;
  bool accept_insecure_transport = false;
};

struct WindowIcon {
  int width = 32;
  int height = 32;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  std::string content_policy;  // before the script hashes
  UpdaterConfig updater;
  // What the pages of the windows may ask of the shell, resolved against the catalogue.
  std::vector<Capability> capabilities;
  const PermissionCatalogue* permission_catalogue = nullptr;
};

// The values compiled into this build.
AppConfig compiled_app_config();

// Empty when sound, else what is wrong.
std::string check_app_config(const AppConfig& config);

struct AppContext {
  AppConfig config;
  SemanticVersion version;
  const UiAssetTable* assets = nullptr;
  WindowIcon window_icon;
  ResolvedPermissions permissions;
  std::vector<PageScript> init_scripts;  // in the order the shell adds them to the page

  const WindowConfig& main_window() const { return config.windows.front(); }
  // The policy sent with a page of the stored interface.
  std::string content_policy_for(std::string_view page_path) const;
  // Whether the page at `origin` in the window labelled `window_label` may call `command`.
  bool command_allowed(std::string_view command, std::string_view window_label, std::string_view origin) const;
};

struct AppContextBuild {
  std::optional<AppContext> context;
  std::string error;  // set when building failed; the program must stop
};

// Builds the whole application context from a configuration and the asset table. Has no side
// effect; fails only on a configuration that does not pass its checks.
AppContextBuild build_app_context(const AppConfig& config, const UiAssetTable& assets);
AppContextBuild build_app_context(const UiAssetTable& assets);

// The default window icon: 32 by 32 pixels of 8-bit RGBA, the same drawing as the packaging icons.
WindowIcon default_window_icon();

}  // namespace brevora

namespace brevora {

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and waits for it. A build
// that throws, or a thread that cannot start, answers the creation failure instead.
AppContextBuild build_app_context_on_own_thread(const UiAssetTable& assets);

}  // namespace brevora
