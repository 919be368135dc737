// The settings of the one window and its icon, as the host and its toolkit
// backend read them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace host {

struct WindowSettings {
  std::string label;       // "main"
  std::string start_page;  // an application page served from the asset table
  std::string title;
  double width = 0;        // inner size, logical pixels
  double height = 0;
  bool center = true;      // no position given: centred when created
  std::optional<double> min_width, min_height, max_width, max_height;
  bool prevent_overflow = false;
  bool create = true;
  bool resizable = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = true;            // private mode: nothing outlives the run
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_enabled = true;
};

// Straight (not premultiplied) RGBA, rows top to bottom; referenced in place.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace host
