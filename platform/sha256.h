// SHA-256 (FIPS 180-4) of a byte range, as install_app checks the saved archive.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// The digest as 64 lowercase hexadecimal digits. Fails only when the system's
// digest provider cannot be used at all.
Result<std::string> sha256_hex(std::span<const std::uint8_t> data);

// True when `expected` is 64 hexadecimal digits naming the same digest as
// `actual` (letter case ignored). Any other `expected` never matches, so a
// mistyped setting can never let an archive through.
inline bool sha256_hex_matches(std::string_view actual, std::string_view expected) {
  if (actual.size() != 64 || expected.size() != 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    char e = expected[i];
    if (e >= 'A' && e <= 'F') e = static_cast<char>(e - 'A' + 'a');
    const bool hex = (e >= '0' && e <= '9') || (e >= 'a' && e <= 'f');
    if (!hex || e != actual[i]) return false;
  }
  return true;
}

}  // namespace platform
