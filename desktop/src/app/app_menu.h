#pragma once
// The application menu: the shell's default menu with "Settings…" first in "File" (Ctrl+,) and
// "View Logs" and "Check for Updates…" last in the help submenu. Each item only tells the pages;
// the page decides what it opens.
#include <optional>
#include <string>

#include "shell/shell.h"

namespace brevora {

// The finished menu from the shell's default one; a missing "File" or help submenu is made.
shell::Menu build_app_menu(const shell::Menu& defaults);
// The event an item's id sends to the pages; none for an id that is not one of the three.
std::optional<std::string> menu_event_for(const std::string& item_id);

}  // namespace brevora
