#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sha256.h"

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Sha256, KnownDigests) {
  const struct {
    std::vector<std::uint8_t> data;
    const char* digest;
  } cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<std::uint8_t>(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto got = platform::sha256_hex(c.data);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.digest);
  }
}

TEST(Sha256, ExpectedDigestMatchesOnlyAsSixtyFourHexDigits) {
  const std::string actual = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const struct {
    std::string expected;
    bool matches;
  } cases[] = {
      {actual, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"Ba7816bF8f01cfeA414140de5dae2223b00361a396177a9cb410ff61f20015aD", true},
      {"", false},
      {actual.substr(0, 63), false},
      {actual + "0", false},
      {" " + actual.substr(1), false},
      {actual.substr(0, 63) + "E", false},  // one digit differs
      {"0x" + actual.substr(2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::sha256_hex_matches(actual, c.expected), c.matches) << c.expected;
}

}  // namespace
