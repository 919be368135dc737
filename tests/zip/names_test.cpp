#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "zip/names.h"

namespace {

std::string upper_half() {
  std::string s;
  for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
  return s;
}

// The expected text is the code page as Python's cp437 codec decodes it.
TEST(Cp437, DecodesTheWholeCodePage) {
  const std::string expected =
      "ÇüéâäàåçêëèïîìÄÅ"
      "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      "áíóúñÑªº¿⌐¬½¼¡«»"
      "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
      "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      "αßΓπΣσµτΦΘΩδ∞φε∩"
      "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
  EXPECT_EQ(zipread::cp437_to_utf8(upper_half()), expected);
  EXPECT_EQ(zipread::cp437_to_utf8("plain/ascii name.txt"), "plain/ascii name.txt");
}

TEST(Utf8Names, MalformedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80z", "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80z"},  // 2, 3 and 4 bytes
      {"\xff", r},
      {"\xc0\xaf", r + r},                  // overlong "/"
      {"\xe0\x80\xaf", r + r + r},          // overlong
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xe2\x82", r},                      // cut short at the end: one maximal subpart
      {"\xe2\x82x", r + "x"},               // cut short by a plain byte
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
