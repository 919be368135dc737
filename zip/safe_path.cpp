// Entry names come from the archive, so they may try to leave the install
// folder. The name is read the way Windows reads a path on every platform, and
// only its plain components survive: whatever would anchor it (a drive, a UNC
// share, a device or verbatim prefix, the root) or climb out of it ("..") is
// dropped.
#include <cctype>
#include <string>
#include <string_view>

#include "zip/names.h"
#include "zip/zip.h"

namespace zipread {
namespace {

// The text up to the next "\" (all of it when there is none).
std::string_view next_component(std::string_view s) {
  return s.substr(0, s.find('\\'));
}

bool is_drive(std::string_view s) {
  return s.size() == 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// Length of the Windows path prefix at the start of `p` (in which every
// separator is already "\"), or 0 when it has none.
std::size_t prefix_length(std::string_view p) {
  if (p.starts_with("\\\\")) {
    std::string_view rest = p.substr(2);
    if (rest.starts_with("?\\")) {
      rest.remove_prefix(2);
      if (rest.starts_with("UNC\\")) {  // \\?\UNC\server\share
        rest.remove_prefix(4);
        const std::string_view server = next_component(rest);
        std::size_t len = 8 + server.size();
        if (server.size() < rest.size()) len += 1 + next_component(rest.substr(server.size() + 1)).size();
        return len;
      }
      return 4 + next_component(rest).size();  // \\?\C: or \\?\anything
    }
    if (rest.starts_with(".\\")) {  // \\.\device
      return 4 + next_component(rest.substr(2)).size();
    }
    const std::string_view server = next_component(rest);  // \\server\share
    if (server.empty() || server.size() == rest.size()) return 0;
    const std::string_view share = next_component(rest.substr(server.size() + 1));
    if (share.empty()) return 0;
    return 2 + server.size() + 1 + share.size();
  }
  if (p.size() >= 2 && is_drive(p.substr(0, 2))) return 2;
  return 0;
}

bool is_device_name(std::string_view part) {
  // Windows reads the part before the first dot, without trailing blanks.
  std::string_view stem = part.substr(0, part.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string_view windows_name_fault(std::string_view name) {
  const std::string path = safe_relative_path(name, '\\');
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::string_view part = next_component(rest);
    rest.remove_prefix(part.size() < rest.size() ? part.size() + 1 : part.size());
    if (is_device_name(part)) return "Entry name holds a Windows device name";
    if (part.find(':') != std::string_view::npos) return "Entry name holds a \":\"";
    if (part.ends_with('.') || part.ends_with(' ')) return "Entry name holds a component that ends in \".\" or \" \"";
  }
  return {};
}

std::string safe_relative_path(std::string_view name, char separator) {
  std::string p(name.substr(0, name.find('\0')));
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::string_view rest(p);
  rest.remove_prefix(prefix_length(rest));

  std::string out;
  while (!rest.empty()) {
    const std::string_view part = next_component(rest);
    rest.remove_prefix(part.size() < rest.size() ? part.size() + 1 : part.size());
    if (part.empty() || part == "." || part == "..") continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace zipread
