/*
 * Reads and changes X11 window state for the GUI tests from outside the window's own toolkit. Each
 * public function opens its own connection to the display named by the environment, does one query
 * or request, and closes the connection again. If no display can be opened, the function returns
 * an empty result or does nothing. Property reads go through cardinal_property, which keeps only
 * format-32 data. Requests to the window manager are client messages sent to the root window and
 * marked as coming from a pager.
 */
#include "tests/gtk/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gtktest {
namespace {

// Reads up to 1 << 20 units of any type and leaves the property in place. A missing property, or
// one whose format is not 32, yields an empty vector.
std::vector<unsigned long> cardinal_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Format-32 properties come back as longs, whatever their width on the wire.
    if (format == 32) {
      // Xlib stores each format-32 item in a C long, so count is the number of items. On a 64-bit
      // long each item takes 8 bytes of the buffer.
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

// Atoms that have no name are skipped, so the result can be shorter than the input.
std::vector<std::string> atom_names(Display* display, const std::vector<unsigned long>& atoms) {
  std::vector<std::string> names;
  for (unsigned long atom : atoms) {
    char* name = XGetAtomName(display, atom);
    if (name != nullptr) names.emplace_back(name);
    XFree(name);
  }
  return names;
}

// A request to the window manager: a client message to the root window.
void ask_window_manager(unsigned long id, const char* message, long l0, long l1, long l2, long l3, long l4) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, message, False);
  event.xclient.format = 32;
  const long data[5] = {l0, l1, l2, l3, l4};
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  // EWMH requests go to the root window with both substructure masks. That way the window manager,
  // which selects redirect on the root, receives them instead of the target window.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XCloseDisplay(display);
}

constexpr long kSourcePager = 2;  // EWMH: the request comes from the user's tools

}  // namespace

WindowProperties read_window_properties(unsigned long id) {
  WindowProperties p;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return p;
  const Window window = id;
  p.motif_hints = cardinal_property(display, window, "_MOTIF_WM_HINTS");
  XSizeHints hints{};
  long supplied = 0;
  // The flag is set only when both a minimum and a maximum are given and they are equal in width
  // and in height. Without hints it stays false.
  if (XGetWMNormalHints(display, window, &hints, &supplied)) {
    p.fixed_size_hint = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                        hints.min_width == hints.max_width && hints.min_height == hints.max_height;
  }
  p.icon = cardinal_property(display, window, "_NET_WM_ICON");
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The check is true only when this exact window holds the focus, not a child of it.
  p.focused = focus == window;
  XCloseDisplay(display);
  return p;
}

void send_delete_window(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = id;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The message goes straight to the window with no event mask, the way a window manager delivers
  // the title-bar close.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the event out
}

bool window_manager_running() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // An EWMH window manager sets this property on the root window; any value at all counts as
  // running.
  const bool running = !cardinal_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").empty();
  XCloseDisplay(display);
  return running;
}

std::vector<std::string> atom_property(unsigned long id, const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  auto names = atom_names(display, cardinal_property(display, id, name));
  XCloseDisplay(display);
  return names;
}

Size client_size(unsigned long id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  Window root;
  int x, y;
  unsigned int width = 0, height = 0, border, depth;
  Size size;
  // The size comes from the window itself, without its border. If the call fails, the size stays
  // default-constructed.
  if (XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth)) {
    size = {static_cast<int>(width), static_cast<int>(height)};
  }
  XCloseDisplay(display);
  return size;
}

void ask_resize(unsigned long id, int width, int height) {
  // Gravity 0 (the window's own), width and height given, from a pager.
  const long flags = (1L << 10) | (1L << 11) | (kSourcePager << 12);
  ask_window_manager(id, "_NET_MOVERESIZE_WINDOW", flags, 0, 0, width, height);
}

void ask_maximize(unsigned long id, bool maximized) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  const long vert = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  const long horz = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  // Atoms are shared across the whole server, so values interned on this connection stay valid
  // after it closes. Action 1 adds the two states and action 0 removes them.
  XCloseDisplay(display);
  ask_window_manager(id, "_NET_WM_STATE", maximized ? 1 : 0, vert, horz, kSourcePager, 0);
}

// The _NET_CLOSE_WINDOW data is a timestamp followed by the source indication.
void ask_close(unsigned long id) { ask_window_manager(id, "_NET_CLOSE_WINDOW", CurrentTime, kSourcePager, 0, 0, 0); }

}  // namespace gtktest
