#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/zip/fixtures/deflate64/seven_zip.h"
#include "zip/decoder.h"

namespace zipread {
namespace {

using testing::Bytes;
using testing::ChunkedSource;
using testing::decode_all;

platform::Result<Bytes> inflate64(const Bytes& stream, std::size_t in_chunk = 1 << 20, std::size_t out_chunk = 8192) {
  ChunkedSource source(stream, in_chunk);
  auto decoder = make_deflate64_decoder(source);
  return decode_all(*decoder, out_chunk);
}

// Writes a deflate stream by hand: plain values go in least significant bit
// first, Huffman codes most significant bit first.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
    return *this;
  }
  BitWriter& code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((code >> i) & 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  BitWriter& fixed_litlen(unsigned symbol) {
    if (symbol < 144) return code(0x30 + symbol, 8);
    if (symbol < 256) return code(0x190 + symbol - 144, 9);
    if (symbol < 280) return code(symbol - 256, 7);
    return code(0xc0 + symbol - 280, 8);
  }
  BitWriter& fixed_distance(unsigned symbol) { return code(symbol, 5); }
  BitWriter& align() {
    while (count_ % 8 != 0) put(0);
    return *this;
  }
  BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
  Bytes bytes() const { return out_; }

 private:
  void put(unsigned bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(bit << (count_ % 8));
    ++count_;
  }
  Bytes out_;
  std::size_t count_ = 0;
};

void stored_block(BitWriter& w, const Bytes& data, bool final) {
  w.bits(final, 1).bits(0, 2).align();
  w.bits(static_cast<std::uint32_t>(data.size()), 16).bits(static_cast<std::uint32_t>(data.size()) ^ 0xffff, 16);
  for (std::uint8_t b : data) w.byte(b);
}

void copy_match(Bytes& out, std::size_t length, std::size_t distance) {
  const std::size_t from = out.size() - distance;
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
}

// The codes that set Deflate64 apart from deflate, each with known output:
// length code 285 as base 3 plus 16 extra bits (up to 65,538), and distance
// codes 30 and 31 reaching up to 64 KiB back.
TEST(Deflate64, DecodesTheLongLengthAndFarDistanceCodes) {
  Bytes expected(50000);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xff);
  BitWriter w;
  stored_block(w, expected, false);
  w.bits(1, 1).bits(1, 2);  // final fixed block
  // length 3 + 5, distance 49153 + 100 (code 31)
  w.fixed_litlen(285).bits(5, 16).fixed_distance(31).bits(100, 14);
  copy_match(expected, 8, 49253);
  // length 3 + 65535, distance 32769 (code 30): overlaps its own output
  w.fixed_litlen(285).bits(65535, 16).fixed_distance(30).bits(0, 14);
  copy_match(expected, 65538, 32769);
  // the farthest distance of all, 65536
  w.fixed_litlen(285).bits(0, 16).fixed_distance(31).bits(16383, 14);
  copy_match(expected, 3, 65536);
  // a plain deflate length code still means what it means in deflate
  w.fixed_litlen(284).bits(30, 5).fixed_distance(0);
  copy_match(expected, 257, 1);
  w.fixed_litlen('!').fixed_litlen(256);

  for (std::size_t out_chunk : {std::size_t{1} << 20, std::size_t{4099}}) {
    auto got = inflate64(w.bytes(), 3, out_chunk);
    ASSERT_TRUE(got.ok()) << got.error();
    expected.push_back('!');
    EXPECT_EQ(*got, expected);
    expected.pop_back();
  }
}

struct SevenZipCase {
  const char* name;
  std::size_t size;
  std::uint32_t seed;
  const char* level;
};

// Archives as 7-Zip makes them, with dynamic, fixed and stored blocks across
// several MiB of mixed content, read through small and large pieces on both
// sides so that every resume point of the decoder is crossed.
TEST(Deflate64, DecodesWhatSevenZipWrites) {
  const SevenZipCase cases[] = {
      {"mixed, fastest", 3u << 20, 1, "-mx=1"},
      {"mixed, normal", 2u << 20, 2, "-mx=5"},
      {"mixed, ultra", 4u << 20, 3, "-mx=9"},
      {"small", 1000, 4, "-mx=9"},
  };
  if (!testing::find_seven_zip()) GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = testing::mixed_content(c.size, c.seed);
    auto entry = testing::compress_with_seven_zip(content, std::string("-mm=Deflate64 ") + c.level);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->method, 9);
    for (auto [in_chunk, out_chunk] : {std::pair<std::size_t, std::size_t>{1 << 20, 65536}, {13, 100003}, {4096, 1}}) {
      if (out_chunk == 1 && c.size > (64u << 10)) continue;  // byte-by-byte reads only on the small ones
      auto got = inflate64(entry->data, in_chunk, out_chunk);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got->size(), content.size());
      EXPECT_EQ(testing::crc32_of(*got), entry->crc);
      EXPECT_TRUE(*got == content);
    }
  }
}

TEST(Deflate64, EmptyStoredStreamGivesNoBytes) {
  BitWriter w;
  stored_block(w, {}, true);
  auto got = inflate64(w.bytes());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->empty());
}

Bytes dynamic_header(unsigned hlit, unsigned hdist, const std::vector<unsigned>& code_lengths) {
  BitWriter w;
  w.bits(1, 1).bits(2, 2).bits(hlit, 5).bits(hdist, 5).bits(static_cast<std::uint32_t>(code_lengths.size() - 4), 4);
  for (unsigned len : code_lengths) w.bits(len, 3);
  return w.bytes();
}

struct BadStream {
  const char* name;
  Bytes stream;
  const char* error;
};

TEST(Deflate64, RejectsMalformedStreamsWithTheirOwnText) {
  // The dynamic cases below mostly use a code-length code of two one-bit
  // codes: the lower symbol gets "0", the higher one "1".
  Bytes missing_eob;
  {
    // lengths of 16 17 18 0 = 0 0 1 1: symbol 0 is "0", 18 is "1"
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
    for (unsigned len : {0u, 0u, 1u, 1u}) w.bits(len, 3);
    // all 258 lengths zero: 138 + 120
    w.code(1, 1).bits(127, 7).code(1, 1).bits(109, 7);
    missing_eob = w.bytes();
  }
  Bytes repeat_first;
  {
    // lengths of 16 17 18 0 = 1 0 0 1: symbol 0 is "0", 16 is "1"
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
    for (unsigned len : {1u, 0u, 0u, 1u}) w.bits(len, 3);
    w.code(1, 1).bits(0, 2);
    repeat_first = w.bytes();
  }
  Bytes repeat_past_end;
  {
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(0, 4);
    for (unsigned len : {0u, 0u, 1u, 1u}) w.bits(len, 3);
    w.code(1, 1).bits(127, 7).code(1, 1).bits(127, 7);  // 276 > 258
    repeat_past_end = w.bytes();
  }
  Bytes oversubscribed_literals;
  {
    // order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: only 18 and 1 have
    // codes; 1 is "0", 18 is "1"
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(14, 4);
    for (unsigned len : {0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 1u}) w.bits(len, 3);
    // symbols 0 1 2 get one bit each (too many), 3..255 none, 256 and the
    // distance one bit
    w.code(0, 1).code(0, 1).code(0, 1);
    w.code(1, 1).bits(127, 7).code(1, 1).bits(104, 7);
    w.code(0, 1).code(0, 1);
    oversubscribed_literals = w.bytes();
  }

  BitWriter bad_type;
  bad_type.bits(1, 1).bits(3, 2);
  BitWriter bad_lengths;
  bad_lengths.bits(1, 1).bits(0, 2).align().bits(5, 16).bits(5, 16);
  BitWriter too_far;
  too_far.bits(1, 1).bits(1, 2).fixed_litlen('a').fixed_litlen(257).fixed_distance(1).fixed_litlen(256);
  BitWriter too_far_at_start;
  too_far_at_start.bits(1, 1).bits(1, 2).fixed_litlen(257).fixed_distance(0).fixed_litlen(256);
  BitWriter symbol_286;
  symbol_286.bits(1, 1).bits(1, 2).fixed_litlen('a').fixed_litlen(286);
  BitWriter truncated_stored;
  {
    Bytes data(100, 'x');
    stored_block(truncated_stored, data, true);
  }
  Bytes cut_stored = truncated_stored.bytes();
  cut_stored.resize(cut_stored.size() - 1);
  BitWriter no_final_block;
  no_final_block.bits(0, 1).bits(1, 2).fixed_litlen('a').fixed_litlen(256);

  const BadStream cases[] = {
      {"empty input", {}, "unexpected end of stream"},
      {"block type 3", bad_type.bytes(), "invalid block type"},
      {"stored length and its complement disagree", bad_lengths.bytes(), "invalid stored block lengths"},
      {"stored block cut short", cut_stored, "unexpected end of stream"},
      {"stream ends without a final block", no_final_block.bytes(), "unexpected end of stream"},
      {"distance before the start of the output", too_far.bytes(), "invalid distance too far back"},
      {"match as the first symbol", too_far_at_start.bytes(), "invalid distance too far back"},
      {"literal/length symbol 286", symbol_286.bytes(), "invalid literal/length code"},
      {"287 literal/length codes", dynamic_header(30, 0, {0, 0, 1, 1}), "too many length or distance symbols"},
      {"code-length code over-subscribed", dynamic_header(0, 0, {1, 1, 1, 1}), "invalid code lengths set"},
      {"code-length code incomplete", dynamic_header(0, 0, {0, 0, 0, 1}), "invalid code lengths set"},
      {"repeat with nothing to repeat", repeat_first, "invalid bit length repeat"},
      {"repeat past the last length", repeat_past_end, "invalid bit length repeat"},
      {"no end-of-block code", missing_eob, "invalid code -- missing end-of-block"},
      {"literal/length code over-subscribed", oversubscribed_literals, "invalid literal/lengths set"},
      {"dynamic header cut short", dynamic_header(0, 0, {0, 0, 1, 1}), "unexpected end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = inflate64(c.stream);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// A distance code set with no codes is valid as long as no match uses it; a
// single one-bit code is the one incomplete set allowed.
TEST(Deflate64, AcceptsTheIncompleteCodeSetsDeflateAllows) {
  // Literal/length lengths: 'A' and 256 get one bit each; distances: only
  // code 0 with one bit, or none at all.
  for (unsigned distance_codes : {0u, 1u}) {
    SCOPED_TRACE(distance_codes);
    BitWriter w;
    // hlit 0 (257 codes), hdist 0 (1 code), hclen 14 (18 lengths)
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(14, 4);
    // order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18 gets one bit
    // ("0"), 0 and 1 two bits each ("10", "11")
    for (unsigned len : {0u, 0u, 1u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u}) w.bits(len, 3);
    w.code(0, 1).bits(65 - 11, 7);   // 65 zeros: 0..64
    w.code(3, 2);                    // 'A' gets 1
    w.code(0, 1).bits(127, 7);       // 138 zeros: 66..203
    w.code(0, 1).bits(52 - 11, 7);   // 52 zeros: 204..255
    w.code(3, 2);                    // 256 gets 1
    w.code(distance_codes == 0 ? 2 : 3, 2);
    w.code(0, 1).code(0, 1).code(1, 1);  // 'A' 'A' end
    auto got = inflate64(w.bytes());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, Bytes({'A', 'A'}));
  }
}

class Deflate64Damage : public testing::SevenZipStreamTest<Deflate64Damage> {
 public:
  static constexpr std::size_t kSize = 300000;
  static constexpr std::uint32_t kSeed = 11;
  static constexpr const char* kSwitches = "-mm=Deflate64 -mx=9";
};

TEST_F(Deflate64Damage, EveryTruncationIsReportedAsAnEarlyEnd) {
  std::mt19937 rng(7);
  std::vector<std::size_t> cuts = {0, 1, 2, 5, stream_->size() - 1};
  for (int i = 0; i < 60; ++i) cuts.push_back(rng() % stream_->size());
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Bytes cut_stream(stream_->begin(), stream_->begin() + static_cast<std::ptrdiff_t>(cut));
    auto got = inflate64(cut_stream, 4096, 65536);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "unexpected end of stream");
  }
}

// Flipped bits must end in an error or in bytes the CRC check rejects, never
// in a crash or a read outside the buffers (the sanitizer build watches).
TEST_F(Deflate64Damage, FlippedBitsGiveAnErrorOrOtherBytes) {
  std::mt19937 rng(8);
  int errors = 0;
  for (int trial = 0; trial < 150; ++trial) {
    Bytes damaged = *stream_;
    const int flips = 1 + trial % 4;
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto got = inflate64(damaged, 1000, 30000);
    if (!got.ok()) {
      ++errors;
      EXPECT_FALSE(got.error().empty());
    }
  }
  // A flip in a Huffman table or a code nearly always breaks the stream.
  EXPECT_GT(errors, 0);
}

TEST(Deflate64, PassesOnTheSourcesError) {
  BitWriter w;
  stored_block(w, Bytes(10, 'z'), true);
  Bytes head = w.bytes();
  head.resize(7);
  testing::FailingSource source(head);
  auto decoder = make_deflate64_decoder(source);
  auto got = decode_all(*decoder, 4096);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace zipread
