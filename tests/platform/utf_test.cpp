#include "platform/utf.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

struct RoundTrip {
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, WellFormedTextConvertsBothWays) {
  const RoundTrip cases[] = {
      {"", u""},
      {"Corlix Mail.exe", u"Corlix Mail.exe"},
      {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0", u"\u041E\u0448\u0438\u0431\u043A\u0430"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xEF\xBF\xBD", u"\uFFFD"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x9F\x93\xA7 mail", u"\U0001F4E7 mail"},         // astral: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},                   // the last code point
      {"\xF0\x90\x80\x80", u"\U00010000"},                   // the first astral one
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a NUL is a character like any
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\x80", u"\uFFFD"},                                    // lone continuation
      {"a\xBF\x80z", u"a\uFFFD\uFFFDz"},                     // each stray continuation
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                          // C0/C1 never start a sequence
      {"\xC1\xBF", u"\uFFFD\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},               // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // encoded surrogate
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // overlong four-byte form
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},     // past U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},                                // truncated at the end: one
      {"\xE2\x82z", u"\uFFFDz"},                              // the breaking byte starts afresh
      {"\xF0\x9F\x93", u"\uFFFD"},
      {"\xF0\x9F\x93\xE2\x82\xAC", u"\uFFFD\u20AC"},
      {"\xE2\xC3\xA9", u"\uFFFD\u00E9"},
      {"\xC3", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << ::testing::PrintToString(c.utf8);
  }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacements) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {u"\xD83D", "\xEF\xBF\xBD"},                             // lone high at the end
      {u"\xDCE7", "\xEF\xBF\xBD"},                             // lone low
      {u"a\xD83D" u"z", "a\xEF\xBF\xBDz"},                      // high followed by no low
      {u"\xDCE7\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // reversed pair
      {u"\xD83D\xD83D\xDCE7", "\xEF\xBF\xBD\xF0\x9F\x93\xA7"}, // the second high pairs
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << ::testing::PrintToString(c.utf8);
  }
}

}  // namespace
}  // namespace platform
