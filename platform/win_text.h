// UTF-8 text to and from the wide strings of the Win32 API.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf.h"

namespace platform {

inline std::wstring to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string from_wide(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace platform
