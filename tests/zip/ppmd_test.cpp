#include <gtest/gtest.h>

#include <algorithm>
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

platform::Result<Bytes> unppmd(const Bytes& stream, std::uint64_t size, std::size_t in_chunk = 1 << 20,
                               std::size_t out_chunk = 65536) {
  ChunkedSource source(stream, in_chunk);
  auto decoder = make_ppmd_decoder(source, size);
  return decode_all(*decoder, out_chunk);
}

struct Params {
  unsigned order;
  unsigned memory_mib;
  unsigned restore;
};

Params params_of(const Bytes& stream) {
  const unsigned v = stream.at(0) | (stream.at(1) << 8);
  return {(v & 0xF) + 1, ((v >> 4) & 0xFF) + 1, v >> 12};
}

struct SevenZipCase {
  const char* name;
  std::size_t size;
  std::uint32_t seed;
  const char* switches;
  Params expected;  // what 7-Zip writes for them
};

// Archives as 7-Zip makes them. The small-memory cases fill the model many
// times over, so the restart (low orders) and the cut-off (orders from 7 up)
// run again and again, and with them every path of the sub-allocator.
TEST(Ppmd, DecodesWhatSevenZipWrites) {
  // 7-Zip picks the cut-off restoration with a=1 or at -mx=9, and shrinks
  // the model memory to what a small input can use.
  const SevenZipCase cases[] = {
      {"default", 1u << 20, 21, "-mm=PPMd", {8, 16, 0}},
      {"ultra", 1u << 20, 22, "-mm=PPMd -mx=9", {12, 16, 1}},
      {"order 8, 24 MiB", 2u << 20, 23, "-mm=PPMd:o=8:mem=24m", {8, 24, 0}},
      {"order 2", 1u << 20, 24, "-mm=PPMd:o=2", {2, 16, 0}},
      {"order 16", 1u << 20, 25, "-mm=PPMd:o=16", {16, 16, 0}},
      {"memory full, cut-off", 4u << 20, 26, "-mm=PPMd:o=16:mem=1m:a=1", {16, 1, 1}},
      {"memory full, cut-off, order 6", 3u << 20, 29, "-mm=PPMd:o=6:mem=1m:a=1", {6, 1, 1}},
      {"memory full, restart", 4u << 20, 27, "-mm=PPMd:o=4:mem=1m", {4, 1, 0}},
      {"tiny", 300, 28, "-mm=PPMd:o=3", {3, 1, 0}},
  };
  if (!testing::find_seven_zip()) GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes content = testing::mixed_content(c.size, c.seed);
    auto entry = testing::compress_with_seven_zip(content, c.switches);
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->method, 98);
    const Params p = params_of(entry->data);
    EXPECT_EQ(p.order, c.expected.order);
    EXPECT_EQ(p.memory_mib, c.expected.memory_mib);
    EXPECT_EQ(p.restore, c.expected.restore);

    auto got = unppmd(entry->data, content.size(), 4093, 100003);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->size(), content.size());
    EXPECT_EQ(testing::crc32_of(*got), entry->crc);
    EXPECT_TRUE(*got == content);
  }
}

TEST(Ppmd, ReadsInPiecesOfAnySize) {
  if (!testing::find_seven_zip()) GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
  const Bytes content = testing::mixed_content(100000, 31);
  auto entry = testing::compress_with_seven_zip(content, "-mm=PPMd:o=6");
  ASSERT_TRUE(entry.has_value());
  for (auto [in_chunk, out_chunk] : {std::pair<std::size_t, std::size_t>{1, 1}, {3, 7}, {1 << 20, 1 << 20}}) {
    auto got = unppmd(entry->data, content.size(), in_chunk, out_chunk);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(*got == content);
  }
}

TEST(Ppmd, EmptyEntryReadsNothing) {
  // Nothing is read at all, so even a missing parameter word is fine.
  auto got = unppmd({}, 0);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->empty());
}

struct BadStream {
  const char* name;
  Bytes stream;
  const char* error;
};

TEST(Ppmd, RejectsBadParametersAndShortStreams) {
  const BadStream cases[] = {
      {"no data at all", {}, "unexpected end of stream"},
      {"half a parameter word", {0x05}, "unexpected end of stream"},
      {"parameters only", {0x05, 0x01}, "unexpected end of stream"},
      {"order 1", {0x00, 0x01, 0, 0, 0, 0}, "unsupported PPMd parameters"},
      {"restoration method 2 (reserved)", {0x05, 0x20, 0, 0, 0, 0}, "unsupported PPMd parameters"},
      {"restoration method 15", {0x05, 0xF0, 0, 0, 0, 0}, "unsupported PPMd parameters"},
      {"range decoder cannot start", {0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, "invalid PPMd data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = unppmd(c.stream, 1000);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// The largest model the format can describe (256 MiB) is allocated, and only
// touched as far as the data needs. As long as the memory does not fill up,
// the model's size does not change what it decodes, so a stream made for a
// small model can stand in.
TEST(Ppmd, AcceptsTheLargestModel) {
  if (!testing::find_seven_zip()) GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
  const Bytes content = testing::mixed_content(50000, 32);
  auto entry = testing::compress_with_seven_zip(content, "-mm=PPMd:o=4");
  ASSERT_TRUE(entry.has_value());
  Bytes stream = entry->data;
  stream[0] = static_cast<std::uint8_t>((stream[0] & 0x0F) | 0xF0);
  stream[1] = static_cast<std::uint8_t>((stream[1] & 0xF0) | 0x0F);
  ASSERT_EQ(params_of(stream).memory_mib, 256u);
  auto got = unppmd(stream, content.size());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == content);
}

class PpmdDamage : public testing::SevenZipStreamTest<PpmdDamage> {
 public:
  static constexpr std::size_t kSize = 200000;
  static constexpr std::uint32_t kSeed = 41;
  static constexpr const char* kSwitches = "-mm=PPMd:o=8:mem=1m:a=1";
};

// The encoder's end mark follows the last byte, so an entry that claims more
// bytes than were stored runs into it.
TEST_F(PpmdDamage, EndMarkBeforeTheSizeIsAnError) {
  auto got = unppmd(*stream_, content_->size() + 1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "unexpected end of PPMd stream");

  // Everything before the end mark still comes out first.
  ChunkedSource source(*stream_, 1 << 20);
  auto decoder = make_ppmd_decoder(source, content_->size() + 1);
  Bytes out(content_->size() + 1);
  auto n = decoder->read(out);
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, content_->size());
  EXPECT_TRUE(std::equal(content_->begin(), content_->end(), out.begin()));
}

TEST_F(PpmdDamage, TruncationIsReportedAsAnEarlyEnd) {
  std::mt19937 rng(9);
  // The last bytes belong to the end mark and the coder's flush, which a
  // decoder that stops at the entry's size never needs.
  const std::size_t usable = stream_->size() - 16;
  std::vector<std::size_t> cuts = {0, 1, 2, 3, 5, usable};
  for (int i = 0; i < 40; ++i) cuts.push_back(rng() % usable);
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Bytes cut_stream(stream_->begin(), stream_->begin() + static_cast<std::ptrdiff_t>(cut));
    auto got = unppmd(cut_stream, content_->size(), 4096, 65536);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "unexpected end of stream");
  }
}

// Flipped bits must end in an error or in bytes the CRC check rejects, never
// in a crash or an access outside the model's memory (the sanitizer build
// watches).
TEST_F(PpmdDamage, FlippedBitsGiveAnErrorOrOtherBytes) {
  std::mt19937 rng(10);
  for (int trial = 0; trial < 60; ++trial) {
    Bytes damaged = *stream_;
    const int flips = 1 + trial % 3;
    // Not the parameter word (a different model is another test), nor the
    // tail that only the end mark and the flush use.
    for (int f = 0; f < flips; ++f)
      damaged[2 + rng() % (damaged.size() - 64)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    auto got = unppmd(damaged, content_->size(), 1000, 30000);
    if (got.ok()) {
      EXPECT_EQ(got->size(), content_->size());
      EXPECT_FALSE(*got == *content_ && damaged != *stream_) << "a flip went unnoticed";
    } else {
      EXPECT_FALSE(got.error().empty());
    }
  }
}

TEST(Ppmd, PassesOnTheSourcesError) {
  const Bytes head = {0x05, 0x01, 0x00};
  testing::FailingSource source(head);
  auto decoder = make_ppmd_decoder(source, 10);
  auto got = decode_all(*decoder, 4096);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace zipread
