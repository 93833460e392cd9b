// Reading the menu table's accelerator texts ("CmdOrCtrl+,", "Shift+F1") into keys; the GTK layer
// turns them into its own accelerator names.
#include <cctype>

#include "shell/shell.h"

namespace brevora::shell {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Accelerator accel;
  std::size_t start = 0;
  while (true) {
    // A "+" right after a separator (or alone) is the key itself: "CmdOrCtrl++".
    std::size_t plus = text.find('+', start + 1);
    if (plus == std::string::npos) {
      std::string key = text.substr(start);
      if (key.empty()) return std::nullopt;
      if (key.size() == 1) {
        if (!std::isprint(static_cast<unsigned char>(key[0]))) return std::nullopt;
        accel.key = lower(key);
      } else {
        for (char c : key) {
          if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
        }
        accel.key = key;
      }
      return accel;
    }
    std::string modifier = lower(text.substr(start, plus - start));
    if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control" ||
        modifier == "cmd" || modifier == "command") {
      accel.primary = true;
    } else if (modifier == "shift") {
      accel.shift = true;
    } else if (modifier == "alt" || modifier == "option") {
      accel.alt = true;
    } else {
      return std::nullopt;
    }
    start = plus + 1;
    if (start >= text.size()) return std::nullopt;
  }
}

}  // namespace brevora::shell
