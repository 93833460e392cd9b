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

// What the page of a window may ask of the shell's own modules. The program's own commands need
// no grant; plugin modules not listed here are refused.
struct Capability {
  std::string identifier;
  std::vector<std::string> window_patterns;
  bool remote_origins = false;
  std::vector<std::string> granted_modules;  // each module's default permission set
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
  std::vector<Capability> capabilities;
  std::vector<std::string> plugin_modules;  // known to the shell, granted to nobody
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

  const WindowConfig& main_window() const { return config.windows.front(); }
  // The policy sent with a page of the stored interface.
  std::string content_policy_for(std::string_view page_path) const;
  // Whether the page in window `window_label` may call `command` of the shell module `module`.
  bool page_may_call(std::string_view window_label, std::string_view module, std::string_view command) const;
};

struct AppContextBuild {
  std::optional<AppContext> context;
  std::string error;  // set when building failed; the program must stop
};

// Builds the whole application context from a configuration and the asset table. Has no side
// effect; fails only on a configuration that does not pass its checks.
AppContextBuild build_app_context(const AppConfig& config, const UiAssetTable& assets);
AppContextBuild build_app_context(const UiAssetTable& assets);

// The default window icon: 32 by 32 pixels of 8-bit RGBA, drawn here rather than decoded.
WindowIcon default_window_icon();

}  // namespace brevora

namespace brevora {

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and waits for it. A build
// that throws, or a thread that cannot start, answers the creation failure instead.
AppContextBuild build_app_context_on_own_thread(const UiAssetTable& assets);

}  // namespace brevora
