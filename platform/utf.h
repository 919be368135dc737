// UTF-8 <-> UTF-16 for the Windows API boundary. Pure functions, used and
// tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Malformed UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Well-formed UTF-8 passes unchanged; each malformed sequence (its maximal
// subpart, as utf8_to_utf16 counts it) becomes U+FFFD.
std::string utf8_lossy(std::string_view text);

// The value of one hexadecimal digit, either case; -1 for any other character.
int hex_digit_value(char c);

// "%" and two hexadecimal digits become the byte they name; everything else,
// a "%" without two digits too, stays as it is. The result may be any bytes.
std::string percent_decode_bytes(std::string_view text);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform
