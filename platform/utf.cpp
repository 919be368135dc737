/*
 * Converts text between UTF-8, UTF-16 and code points, turning malformed input into U+FFFD, and
 * decodes percent escapes into raw bytes. decode_utf8 does the validation for both utf8_to_utf16
 * and utf8_lossy, which differ only in how they append each code point. utf16_to_utf8 joins
 * surrogate pairs itself. Both encoders expect scalar values no higher than U+10FFFF.
 */
#include "platform/utf.h"

#include <cstddef>
#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) {
  return byte >= low && byte <= high;
}

// U+1F600 becomes 0xF600, which splits into 0xD800+0x3D and 0xDC00+0x200.
void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
  } else {
    code_point -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code_point >> 10));
    out += static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  }
}

// Calls `emit` with each code point of `text`, U+FFFD for each malformed
// sequence.
template <class Emit>
void decode_utf8(std::string_view text, Emit emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      emit(char32_t{lead});
      ++i;
      continue;
    }
    // The range the first continuation byte must fall in depends on the lead:
    // it is what rules out overlong forms, surrogates and values past U+10FFFF.
    std::size_t continuations = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    char32_t code_point = 0;
    // C0 and C1 are left out because they could only spell values below 0x80.
    if (in_range(lead, 0xC2, 0xDF)) {
      continuations = 1;
      code_point = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      continuations = 2;
      code_point = lead & 0x0F;
      // E0 needs A0–BF so the value reaches 0x800, and ED stops at 9F so D800–DFFF never come out.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      continuations = 3;
      code_point = lead & 0x07;
      // In the same way, F0 needs 90 or more to reach 0x10000, and F4 stops at 8F so nothing
      // passes 0x10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte (80–BF), or C0, C1 or F5–FF, is one replacement on its own.
      emit(kReplacement);
      ++i;
      continue;
    }
    // One replacement for the longest valid beginning of a sequence (its
    // "maximal subpart"); the byte that broke it starts afresh.
    std::size_t next = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < continuations; ++k, ++next) {
      if (next >= text.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<std::uint8_t>(text[next]);
      if (!in_range(byte, low, high)) {
        complete = false;
        break;
      }
      // Only the first continuation byte has the narrowed range.
      low = 0x80;
      high = 0xBF;
      code_point = (code_point << 6) | (byte & 0x3F);
    }
    emit(complete ? code_point : kReplacement);
    // next stops on the byte that broke the sequence, so E2 82 41 gives one U+FFFD and then 'A'.
    i = next;
  }
}


}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // No code point needs more UTF-16 units than the UTF-8 bytes it came from, so this reserve is
  // enough.
  out.reserve(text.size());
  decode_utf8(text, [&](char32_t c) { append_utf16(out, c); });
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  decode_utf8(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more characters after it: "%4" at the end stays as it is, "%4G" keeps all
    // three characters, and "%41" becomes 'A'.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

}  // namespace platform
