#pragma once
// The GTK shell's inner state, shared by its source files (windows and loop, the page host, the
// dialogs). Loop thread only, except where a member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "shell/call_router.h"
#include "shell/gtk/gtk_shell.h"

namespace brevora::shell {

struct ShellWindow {
  WindowSpec spec;
  GtkWidget* toplevel = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool bridged = false;       // the page bridge is wired into this window
  std::uint64_t page = 0;     // raised on every committed load: answers to an older page are dropped
  bool sized = false;         // the page's own area has been given the asked size
  // Navigations to blob and data URLs let through and not yet become a download or a page.
  std::multiset<std::string> unsettled_content;
};

struct GtkShell::Impl {
  Impl(GtkShell& shell, const AppContext& context) : shell(shell), context(context), router(context) {}

  GtkShell& shell;
  const AppContext& context;
  CallRouter router;
  std::string secret;  // this run's bridge secret, held by the relay only
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows;
  std::function<void()> ready;
  std::function<void(const std::string&)> on_close;
  std::function<void(const std::string&)> on_menu;
  std::map<std::string, std::string> menu_actions;  // action name -> item id
  std::optional<bool> dark;  // the theme asked for before GTK was up
  std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)> print_replacement;

  void apply_theme();

  ShellWindow* find(const std::string& label);
  ShellWindow* find(WebKitWebView* view);
  GtkWindow* parent_window();

  // The page host (gtk_page_host.cpp).
  void start_page_host();
  void wire_bridge(ShellWindow& window);
  // Each download link an app clicks is followed in a frame of its own (download_frames.cpp).
  void wire_download_frames(ShellWindow& window);
  // A navigation to content the page holds is watched until it has become a download or a page;
  // one that never does is told to the window's download handler as lost (download_frames.cpp).
  void watch_content_navigation(ShellWindow& window, const std::string& uri);
  void content_navigation_settled(ShellWindow& window, const std::string& uri);
  // Runs `script` in the bridge's world of the window's page, unless that page has gone.
  void tell_page(const std::string& label, std::uint64_t page, const std::string& script);
};

}  // namespace brevora::shell
