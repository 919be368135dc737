#include "tests/gtk/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gtktest {
namespace {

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
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    XFree(data);
  }
  return values;
}

}  // namespace

WindowProperties read_window_properties(unsigned long id) {
  WindowProperties p;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return p;
  const Window window = id;
  p.motif_hints = cardinal_property(display, window, "_MOTIF_WM_HINTS");
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display, window, &hints, &supplied)) {
    p.fixed_size_hint = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                        hints.min_width == hints.max_width && hints.min_height == hints.max_height;
  }
  p.icon = cardinal_property(display, window, "_NET_WM_ICON");
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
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
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, id, False, NoEventMask, &event);
  XCloseDisplay(display);  // flushes the event out
}

}  // namespace gtktest
