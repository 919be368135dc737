/*
 * Parses a semantic version string into major, minor, patch, pre-release and build parts, or
 * returns an error naming the input. The parser cuts off "+build" first, then "-pre", and finally
 * reads exactly three dot-separated decimal numbers. For example, "1.2.3-rc.1+b.5" gives 1, 2, 3,
 * pre "rc.1" and build "b.5".
 */
#include <algorithm>
#include <cctype>

#include "host/app_context.h"

namespace host {
namespace {

platform::Err semver_error(std::string_view text, std::string_view why) {
  return platform::Err{"invalid version `" + std::string(text) + "`: " + std::string(why)};
}

// Splits on dots. Each identifier must be non-empty and may contain only letters, digits and '-'.
// The loop runs while start is at most the size, so a trailing dot in "rc." yields an empty last
// identifier and is rejected.
bool valid_identifiers(std::string_view part, bool numeric_rule) {
  if (part.empty()) return false;
  std::size_t start = 0;
  while (start <= part.size()) {
    const auto end = std::min(part.find('.', start), part.size());
    const std::string_view id = part.substr(start, end - start);
    if (id.empty()) return false;
    bool digits = true;
    for (char c : id) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
      digits = digits && std::isdigit(static_cast<unsigned char>(c));
    }
    // Applied to pre-release identifiers only. "01" is refused there but allowed in build
    // metadata, while "0" and "0a" pass.
    if (numeric_rule && digits && id.size() > 1 && id[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

platform::Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return semver_error(text, "invalid build metadata");
    rest = rest.substr(0, plus);
  }
  // Only the first '-' splits, so "1.0.0-alpha-2" has pre-release "alpha-2".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return semver_error(text, "invalid pre-release identifier");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view number = i < 2 ? rest.substr(0, dot) : rest;
    if (i < 2 && dot == std::string_view::npos) return semver_error(text, "expected major.minor.patch");
    if (number.empty()) return semver_error(text, "empty version number");
    if (number.size() > 1 && number[0] == '0') return semver_error(text, "leading zero in a version number");
    std::uint64_t value = 0;
    for (char c : number) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return semver_error(text, "unexpected character");
      // Refuses any value from which one more digit could wrap 64 bits.
      if (value > (UINT64_MAX - 9) / 10) return semver_error(text, "version number too large");
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *fields[i] = value;
    if (i < 2) rest = rest.substr(dot + 1);
  }
  return version;
}

}  // namespace host
