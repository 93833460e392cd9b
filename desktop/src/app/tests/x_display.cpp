/*
 * Drives and photographs windows from outside the program under test. Closing a window and finding
 * its place each use a short-lived Xlib connection of their own, while pixels are read through GDK
 * from the root window. Pictures and brightness of one window therefore first turn its position
 * into screen coordinates, and show whatever is on screen there, including anything lying over the
 * window.
 */
#include "app/tests/x_display.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <array>

namespace brevora::testing {

bool ask_to_close(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server hands the event to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

namespace {

bool gdk_ready() {
  // The static runs the initialisation once and keeps its answer, so a failed first attempt stays
  // failed for the whole process.
  static bool opened = gdk_init_check(nullptr, nullptr);
  return opened;
}

bool save_part(const std::filesystem::path& png, int x, int y, int width, int height) {
  if (!gdk_ready()) return false;
  GdkWindow* root = gdk_get_default_root_window();
  // A width or height of zero or less asks for the whole root window, which is how save_screen
  // calls this.
  if (width <= 0 || height <= 0) {
    width = gdk_window_get_width(root);
    height = gdk_window_get_height(root);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (!shot) return false;
  std::filesystem::create_directories(png.parent_path());
  bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

// Where the X window lies on the screen: its origin, width and height.
std::optional<std::array<int, 4>> placement(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  Window child = 0;
  // The attributes come first because they supply the root window. The window's own x and y are
  // relative to its parent, so its corner (0, 0) is translated to the root instead.
  bool found = XGetWindowAttributes(display, window, &attributes) &&
               XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
  XCloseDisplay(display);
  if (!found) return std::nullopt;
  return std::array<int, 4>{x, y, attributes.width, attributes.height};
}

}  // namespace

bool save_screen(const std::filesystem::path& png) { return save_part(png, 0, 0, 0, 0); }

bool save_window(unsigned long window, const std::filesystem::path& png) {
  auto where = placement(window);
  return where && save_part(png, (*where)[0], (*where)[1], (*where)[2], (*where)[3]);
}

std::optional<int> brightness_at(unsigned long window, int x, int y) {
  auto where = placement(window);
  if (!where || !gdk_ready()) return std::nullopt;
  GdkPixbuf* dot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), (*where)[0] + x, (*where)[1] + y, 1, 1);
  if (!dot) return std::nullopt;
  const guchar* rgb = gdk_pixbuf_read_pixels(dot);
  // Integer division rounds down: 255, 128 and 0 give 127. The pixels belong to dot, so they are
  // read before it is released.
  int mean = (rgb[0] + rgb[1] + rgb[2]) / 3;
  g_object_unref(dot);
  return mean;
}

}  // namespace brevora::testing
