// Path text rules shared by the commands. Paths are UTF-8 text in the system's
// own form; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class PathStyle { windows, posix };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
inline constexpr char kPathSeparator = '/';
#endif

// Appends `part` to `folder` with one separator of `style` between them, unless
// `folder` is empty, already ends in "\" or "/", or (Windows style) is a bare
// drive such as "C:"; then `part` is appended directly.
std::string join_path(std::string_view folder, std::string_view part, PathStyle style);

inline std::string join_path(std::string_view folder, std::string_view part) {
  return join_path(folder, part, kNativePathStyle);
}

// True for a path that names the same place whatever the current folder is:
// "/..." in POSIX style; a drive with its root ("C:\", "C:/") or a UNC or
// device path ("\\server\share", "\\?\...") in Windows style.
bool is_absolute_path(std::string_view path, PathStyle style);

inline bool is_absolute_path(std::string_view path) { return is_absolute_path(path, kNativePathStyle); }

// The path without its last component, or nothing when it has none to drop
// (a root, the empty text). A bare name's parent is the empty text.
std::optional<std::string> parent_path(std::string_view path, PathStyle style);

inline std::optional<std::string> parent_path(std::string_view path) {
  return parent_path(path, kNativePathStyle);
}

// The components of a path relative to some folder, in order, without empty
// ones and ".". Nothing when the path could lead elsewhere: it is absolute, it
// names a drive (Windows style) or it holds "..".
std::optional<std::vector<std::string>> relative_components(std::string_view relative, PathStyle style);

inline std::optional<std::vector<std::string>> relative_components(std::string_view relative) {
  return relative_components(relative, kNativePathStyle);
}

}  // namespace platform
