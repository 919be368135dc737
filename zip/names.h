// Entry names: decoding the stored bytes to UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace zipread {

// IBM code page 437, the encoding of names whose UTF-8 flag is clear.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace zipread
