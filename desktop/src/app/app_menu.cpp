/*
 * Extends a copy of the shell's default menu with three items of the app and maps their ids to
 * page events. The ids given to the items must match those in menu_event_for, or a click does
 * nothing.
 */
#include "app/app_menu.h"

#include <algorithm>

namespace brevora {
namespace {

using shell::MenuEntry;

MenuEntry item(const char* id, const char* label, const char* accelerator = "") {
  return MenuEntry{MenuEntry::Kind::item, id, label, accelerator};
}

}  // namespace

shell::Menu build_app_menu(const shell::Menu& defaults) {
  shell::Menu menu = defaults;
  MenuEntry logs = item("view-logs", "View Logs");
  // The escaped bytes are the UTF-8 form of the ellipsis character.
  MenuEntry updates = item("check-updates", "Check for Updates\xE2\x80\xA6");
  MenuEntry settings = item("settings", "Settings\xE2\x80\xA6", "CmdOrCtrl+,");
  MenuEntry separator{MenuEntry::Kind::separator, "", "", ""};

  // The help submenu is found by its id, while File is found by its label.
  auto help = std::find_if(menu.begin(), menu.end(), [](const shell::Submenu& sub) { return sub.id == "help"; });
  if (help != menu.end()) {
    help->entries.push_back(logs);
    help->entries.push_back(updates);
  } else {
    menu.push_back(shell::Submenu{"help", "Help", {logs, updates}});
  }
  // Searched only now, because adding a help submenu above may move the vector's elements and
  // leave earlier iterators invalid.
  auto file = std::find_if(menu.begin(), menu.end(), [](const shell::Submenu& sub) { return sub.label == "File"; });
  if (file != menu.end()) {
    file->entries.insert(file->entries.begin(), {settings, separator});
  } else {
    // A File submenu made here also gets a Quit entry, which is not added to an existing one.
    MenuEntry quit{MenuEntry::Kind::quit, "quit", "Quit", "CmdOrCtrl+Q"};
    menu.insert(menu.begin(), shell::Submenu{"file", "File", {settings, separator, quit}});
  }
  return menu;
}

std::optional<std::string> menu_event_for(const std::string& item_id) {
  if (item_id == "view-logs") return "show-logs";
  if (item_id == "check-updates") return "check-updates";
  if (item_id == "settings") return "show-settings";
  return std::nullopt;
}

}  // namespace brevora
