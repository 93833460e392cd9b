#pragma once
// What the program's window tests do on the test's X display from outside the program: ask a
// window to close the way a window manager's close button does, and take a picture of the screen
// or of one window.
// Kept apart from the tests because the X headers' macros clash with the test framework's names.
#include <filesystem>
#include <optional>

namespace brevora::testing {

// Sends WM_DELETE_WINDOW to the X window; false when the display cannot be opened.
bool ask_to_close(unsigned long window);
// The whole screen as a PNG; false when it cannot be taken.
bool save_screen(const std::filesystem::path& png);
// The part of the screen the X window covers, as a PNG; false when it cannot be taken.
bool save_window(unsigned long window, const std::filesystem::path& png);
// How bright the screen is at that point of the X window, the mean of its red, green and blue
// (0 to 255); none when it cannot be read.
std::optional<int> brightness_at(unsigned long window, int x, int y);

}  // namespace brevora::testing
