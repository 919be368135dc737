// The reader's error texts, each written once.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zipread {

using platform::Err;

inline constexpr char kIoError[] = "i/o error";
inline constexpr char kWrongPassword[] = "provided password is incorrect";
inline constexpr char kInvalidChecksum[] = "Invalid checksum";
// A library decoder whose input runs out before its stream ends has no text
// of its own for it.
inline constexpr char kTruncatedStream[] = "unexpected end of compressed data";

inline Err invalid_archive(std::string_view detail) {
  return Err{"invalid Zip archive: " + std::string(detail)};
}

inline Err unsupported_archive(std::string_view detail) {
  return Err{"unsupported Zip archive: " + std::string(detail)};
}

}  // namespace zipread
