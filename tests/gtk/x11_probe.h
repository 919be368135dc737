// Reads a window's properties the way a window manager would, and closes it
// the way a title-bar close button does. Kept apart because Xlib's macros
// (None, Status, Bool) collide with other headers.
#pragma once

#include <vector>

namespace gtktest {

struct WindowProperties {
  std::vector<unsigned long> motif_hints;  // _MOTIF_WM_HINTS
  bool fixed_size_hint = false;            // WM_NORMAL_HINTS with min size = max size
  std::vector<unsigned long> icon;         // _NET_WM_ICON
  bool focused = false;                    // holds the input focus
};

WindowProperties read_window_properties(unsigned long window);

// Sends WM_DELETE_WINDOW, as a window manager does for the close button.
void send_delete_window(unsigned long window);

}  // namespace gtktest
