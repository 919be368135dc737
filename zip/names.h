// Entry names: decoding the stored bytes to UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace zipread {

// IBM code page 437, the encoding of names whose UTF-8 flag is clear.
std::string cp437_to_utf8(std::string_view bytes);

// Why the name's output path cannot be a plain file or folder on Windows: a
// component that names a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in
// any case, with or without an extension), holds a ":" (a stream of another
// file) or ends in "." or " " (which Windows drops, so that it meets another
// entry). Empty when it can be one.
std::string_view windows_name_fault(std::string_view name);

}  // namespace zipread
