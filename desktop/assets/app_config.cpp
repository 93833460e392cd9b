#include "app_config.hpp"

#include <algorithm>
#include <cmath>

#include "pack/content_policy.hpp"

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
  c.version = "0.7.1";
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

  Capability cap;
  cap.identifier = "main-window";
  cap.window_patterns = {"main"};
  cap.granted_modules = {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};
  c.capabilities.push_back(cap);
  c.plugin_modules = {"dialog", "opener", "updater"};
  return c;
}

std::string check_app_config(const AppConfig& c) {
  if (!parse_semantic_version(c.version)) return "the version \"" + c.version + "\" is not a semantic version";
  if (c.windows.size() != 1) return "the configuration must hold exactly one window";
  const WindowConfig& w = c.windows.front();
  if (w.min_width > w.width || w.min_height > w.height) return "the window opens smaller than its minimum size";
  for (const auto& cap : c.capabilities) {
    for (const auto& p : cap.window_patterns) {
      if (!is_window_pattern(p)) return "the window pattern \"" + p + "\" is not a window-name pattern";
    }
    for (const auto& m : cap.granted_modules) {
      if (std::find(c.plugin_modules.begin(), c.plugin_modules.end(), m) != c.plugin_modules.end()) {
        return "the page must not be granted the " + m + " plugin";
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

bool AppContext::page_may_call(std::string_view window_label, std::string_view module, std::string_view) const {
  for (const auto& cap : config.capabilities) {
    bool window_ok = std::any_of(cap.window_patterns.begin(), cap.window_patterns.end(),
                                 [&](const std::string& p) { return window_pattern_matches(p, window_label); });
    if (window_ok && std::find(cap.granted_modules.begin(), cap.granted_modules.end(), module) != cap.granted_modules.end()) {
      return true;
    }
  }
  return false;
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
  ctx.assets = &assets;
  ctx.window_icon = default_window_icon();
  out.context = std::move(ctx);
  return out;
}

AppContextBuild build_app_context(const UiAssetTable& assets) { return build_app_context(compiled_app_config(), assets); }

WindowIcon default_window_icon() {
  // The brand blue disc with a lighter lower band, anti-aliased at its rim.
  WindowIcon icon;
  icon.rgba.resize(static_cast<std::size_t>(icon.width * icon.height * 4));
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      double dx = x + 0.5 - 16.0, dy = y + 0.5 - 16.0;
      double d = dx * dx + dy * dy;
      double alpha = std::clamp(15.0 - std::sqrt(d) + 0.5, 0.0, 1.0);
      bool band = y >= 20;
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>((y * icon.width + x) * 4)];
      px[0] = band ? 0x52 : 0x27;
      px[1] = band ? 0xa7 : 0x60;
      px[2] = 0xff;
      px[3] = static_cast<std::uint8_t>(alpha * 255.0 + 0.5);
    }
  }
  return icon;
}

}  // namespace brevora
