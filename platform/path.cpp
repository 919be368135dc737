#include "platform/path.h"

#include <cctype>
#include <cstddef>

namespace platform {
namespace {

bool is_any_separator(char c) { return c == '\\' || c == '/'; }

// How a path text splits into what precedes its components and the components
// themselves. parent_path follows the component rules Rust's std::path uses, so
// that a folder tree is created from exactly the parents the install body
// expects.
struct PathLayout {
  std::string_view path;
  PathStyle style = PathStyle::posix;
  bool verbatim = false;       // "\\?\..." paths take only "\" as a separator
  std::size_t prefix = 0;      // drive, UNC share or device name
  std::size_t root = 0;        // the separator that makes the path absolute
  std::size_t current_dir = 0; // a leading "." of a relative path

  bool is_separator(char c) const {
    if (style == PathStyle::posix) return c == '/';
    return verbatim ? c == '\\' : is_any_separator(c);
  }
  std::size_t before_body() const { return prefix + root + current_dir; }

  // A component that counts for parent_path: "." is dropped inside the body
  // except in verbatim paths, and empty ones (doubled separators) always.
  bool counts(std::string_view component) const {
    if (component.empty()) return false;
    return verbatim || component != ".";
  }
};

// Length of the text up to the next separator, and of the text consumed with it.
std::size_t component_length(std::string_view text, bool verbatim) {
  std::size_t i = 0;
  while (i < text.size() && !(verbatim ? text[i] == '\\' : is_any_separator(text[i]))) ++i;
  return i;
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

void parse_windows_prefix(PathLayout& layout, bool& implicit_root) {
  const std::string_view p = layout.path;
  implicit_root = false;
  if (p.size() >= 2 && is_any_separator(p[0]) && is_any_separator(p[1])) {
    // Only "\\?\" itself is verbatim: with a "/" in it the system reads it as
    // a device or UNC path.
    if (p.starts_with("\\\\?\\")) {
      layout.verbatim = true;
      implicit_root = true;
      std::string_view rest = p.substr(4);
      if (rest.starts_with("UNC\\")) {
        std::string_view after = rest.substr(4);
        std::size_t server = component_length(after, true);
        std::size_t length = 8 + server;
        if (server < after.size()) {
          std::size_t share = component_length(after.substr(server + 1), true);
          if (share > 0) length += 1 + share;
        }
        layout.prefix = length;
      } else {
        std::size_t name = component_length(rest, true);
        bool exact_drive = name == 2 && is_drive(rest);
        layout.prefix = exact_drive ? 6 : 4 + name;
      }
      return;
    }
    if (p.size() >= 4 && p[2] == '.' && is_any_separator(p[3])) {
      implicit_root = true;
      layout.prefix = 4 + component_length(p.substr(4), false);
      return;
    }
    std::string_view rest = p.substr(2);
    std::size_t server = component_length(rest, false);
    if (server > 0 && server < rest.size()) {
      std::size_t share = component_length(rest.substr(server + 1), false);
      if (share > 0) {
        implicit_root = true;
        layout.prefix = 2 + server + 1 + share;
      }
    }
    return;
  }
  if (is_drive(p)) layout.prefix = 2;
}

PathLayout layout_of(std::string_view path, PathStyle style) {
  PathLayout layout;
  layout.path = path;
  layout.style = style;
  bool implicit_root = false;
  if (style == PathStyle::windows) parse_windows_prefix(layout, implicit_root);
  const std::string_view after_prefix = path.substr(layout.prefix);
  if (!after_prefix.empty() && layout.is_separator(after_prefix[0])) layout.root = 1;
  const bool has_root = layout.root == 1 || implicit_root;
  if (!has_root && !after_prefix.empty() && after_prefix[0] == '.' &&
      (after_prefix.size() == 1 || layout.is_separator(after_prefix[1]))) {
    layout.current_dir = 1;
  }
  return layout;
}

// The last component of path[0, end) past the part before the body: where it
// starts and how many characters it takes together with its leading separator.
struct Tail {
  std::string_view component;
  std::size_t consumed;
};

Tail last_component(const PathLayout& layout, std::size_t end) {
  const std::size_t start = layout.before_body();
  std::size_t i = end;
  while (i > start && !layout.is_separator(layout.path[i - 1])) --i;
  std::string_view component = layout.path.substr(i, end - i);
  return {component, component.size() + (i > start ? 1 : 0)};
}

// Drops trailing separators and components that do not count.
std::size_t trim_end(const PathLayout& layout, std::size_t end) {
  while (end > layout.before_body()) {
    Tail tail = last_component(layout, end);
    if (layout.counts(tail.component)) break;
    end -= tail.consumed;
  }
  return end;
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view part, PathStyle style) {
  std::string joined(folder);
  const bool bare_drive = style == PathStyle::windows && folder.size() == 2 && is_drive(folder);
  if (!folder.empty() && !is_any_separator(folder.back()) && !bare_drive) {
    joined += style == PathStyle::windows ? '\\' : '/';
  }
  joined += part;
  return joined;
}

bool is_absolute_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return path.starts_with('/');
  if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) return true;  // UNC or device
  return path.size() >= 3 && is_drive(path) && is_any_separator(path[2]);
}

std::optional<std::string> parent_path(std::string_view path, PathStyle style) {
  const PathLayout layout = layout_of(path, style);
  std::size_t end = trim_end(layout, path.size());
  if (end > layout.before_body()) {
    end -= last_component(layout, end).consumed;
    return std::string(path.substr(0, trim_end(layout, end)));
  }
  // Nothing left but what precedes the body: only a leading "." can be dropped.
  if (layout.current_dir == 1) return std::string(path.substr(0, layout.prefix));
  return std::nullopt;
}

std::optional<std::vector<std::string>> relative_components(std::string_view relative, PathStyle style) {
  const PathLayout layout = layout_of(relative, style);
  if (layout.prefix > 0 || layout.root > 0) return std::nullopt;
  std::vector<std::string> components;
  while (!relative.empty()) {
    std::size_t length = 0;
    while (length < relative.size() && !layout.is_separator(relative[length])) ++length;
    const std::string_view component = relative.substr(0, length);
    relative.remove_prefix(length < relative.size() ? length + 1 : length);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.emplace_back(component);
  }
  return components;
}

}  // namespace platform
