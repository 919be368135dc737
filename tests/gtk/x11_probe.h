// Reads a window's properties the way a window manager would, and closes it
// the way a title-bar close button does. Kept apart because Xlib's macros
// (None, Status, Bool) collide with other headers.
#pragma once

#include <string>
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

// With a window manager running (EWMH): what it reports and what a user's
// pager or title-bar buttons ask of it.
bool window_manager_running();
// The names in an atom-list property (_NET_WM_ALLOWED_ACTIONS, _NET_WM_STATE).
std::vector<std::string> atom_property(unsigned long window, const char* name);
struct Size {
  int width = -1, height = -1;
};
Size client_size(unsigned long window);
void ask_resize(unsigned long window, int width, int height);  // _NET_MOVERESIZE_WINDOW
void ask_maximize(unsigned long window, bool maximized);       // _NET_WM_STATE, both directions
void ask_close(unsigned long window);                          // _NET_CLOSE_WINDOW

}  // namespace gtktest
