#pragma once
// The scripts the shell puts into the window's page before the page's own: its script bridge,
// then the bridge extensions of the dialog, opener and updater plugins. Compiled in from
// page_scripts/ at build time.
#include <cstddef>
#include <string_view>

namespace brevora {

struct PageScript {
  std::string_view name;  // the file's name without ".js"
  std::string_view source;
};

// In the order the shell adds them.
const PageScript* page_init_scripts();
std::size_t page_init_script_count();

// The bridge's relay: the shell runs it in a script world of its own, in the top frame of the
// program's own pages only, with this run's secret written in (see shell_channel.hpp).
std::string_view page_relay_script();

}  // namespace brevora
