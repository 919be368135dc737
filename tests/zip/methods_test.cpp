/*
 * Checks that entry bytes come out whole for each compression method the reader supports. The
 * inputs are fixture archives from other writers, archives generated per method, and streams that
 * are corrupt, cut short, or whose recorded checksum or size disagrees with them. Most tests build
 * an archive in memory with write_zip. They then go through the same open-archive, open-entry,
 * copy-entry path and compare either the bytes or the first error text. mixed_content gives the
 * same data on every run, so failures repeat. The Zstandard tests also keep several entries of one
 * archive alive together to check that a shared decoder context passes cleanly between them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/zip/reader_helpers.h"

namespace {

using ziptest::ArchiveSpec;
using ziptest::Bytes;
using ziptest::bytes_of;
using ziptest::EntrySpec;
using ziptest::extract_error;
using ziptest::write_zip;

// Kept in step with KNOWN in tests/zip/fixtures/make.
std::string known_content() {
  std::string s;
  char line[80];
  for (int i = 0; i < 1000; ++i) {
    // Each line is 56 bytes with its newline (%05d gives 00000 to 00999), so the text is 56,000
    // bytes and the 80-byte buffer never truncates.
    std::snprintf(line, sizeof line, "line %05d: the quick brown fox jumps over the lazy dog\n", i);
    s += line;
  }
  return s;
}

// Text and noise, many copy buffers long, so that decoders cross their
// buffer edges many times.
Bytes mixed_content(std::size_t size) {
  Bytes b;
  b.reserve(size);
  // Fixed seed and a linear congruential step that wraps modulo 2^32 in uint32_t, so every call
  // with the same size returns the same bytes.
  std::uint32_t x = 12345;
  while (b.size() < size) {
    x = x * 1103515245 + 12345;
    // When this holds, the 20-byte phrase is appended, which gives the compressors repeats to
    // find. Otherwise one byte from the top bits is appended as noise.
    if ((x >> 16) % 3 == 0) {
      for (char c : std::string("some repeated words ")) b.push_back(static_cast<std::uint8_t>(c));
    } else {
      b.push_back(static_cast<std::uint8_t>(x >> 24));
    }
  }
  // The phrase can overshoot by up to 19 bytes, so the result is cut back to exactly `size`.
  b.resize(size);
  return b;
}

// Fixtures written by other zip writers: each holds known.txt, the folder dir/
// and dir/inner.txt.
class WriterFixture : public testing::TestWithParam<std::string> {};

TEST_P(WriterFixture, ExtractsTheKnownContent) {
  // The fixture directory comes from the ZIP_FIXTURES macro. A file that fails to open stops this
  // instance with the platform's error text.
  auto file = platform::open_for_reading(std::string(ZIP_FIXTURES) + "/" + GetParam());
  ASSERT_TRUE(file) << file.error();
  auto archive = zipread::open_zip_archive(*file);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(zipread::zip_entry_count(*archive), 3u);

  // Results are keyed by name, so the comparison does not depend on the order each writer put the
  // entries in.
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < 3; ++i) {
    auto entry = zipread::open_zip_entry(*archive, i);
    ASSERT_TRUE(entry) << entry.error();
    ziptest::BytesOutput out;
    auto copied = zipread::copy_zip_entry(*entry, out);
    ASSERT_TRUE(copied) << zipread::zip_entry_name(*entry) << ": " << copied.error();
    found[zipread::zip_entry_name(*entry)] = std::string(out.bytes.begin(), out.bytes.end());
  }
  const std::map<std::string, std::string> expected{
      {"known.txt", known_content()}, {"dir/", ""}, {"dir/inner.txt", "inner\n"}};
  EXPECT_EQ(found, expected);
}

INSTANTIATE_TEST_SUITE_P(Methods, WriterFixture,
                         testing::Values("py-stored.zip", "py-deflate.zip", "py-bzip2.zip", "py-lzma.zip",
                                         "7z-deflate.zip", "7z-bzip2.zip", "7z-lzma.zip", "7z-deflate64.zip",
                                         "7z-ppmd.zip"),
                         [](const auto& info) {
                           // Drops the last four characters (".zip") and replaces '-' with '_',
                           // because test names may only hold letters, digits and underscores. For
                           // example, "7z-lzma.zip" becomes "7z_lzma".
                           std::string n = info.param.substr(0, info.param.size() - 4);
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

struct MethodCase {
  const char* label;
  std::uint16_t method;
  // Only the two method-14 cases set this; the others leave it at true.
  bool lzma_end_marker = true;
};

class GeneratedMethod : public testing::TestWithParam<MethodCase> {};

// Records each write, to see the copy buffer's size from outside.
class RecordingOutput final : public zipread::EntryOutput {
 public:
  platform::Status write(std::span<const std::uint8_t> data) override {
    // Keeps the largest chunk seen, which reveals the reader's copy buffer size.
    largest_write = std::max(largest_write, data.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  Bytes bytes;
  std::size_t largest_write = 0;
};

TEST_P(GeneratedMethod, RoundTripsThroughEightKibWrites) {
  // 300,000 bytes is about 36.6 buffers of 8192, so there are many full writes and one partial
  // write at the end.
  const Bytes content = mixed_content(300'000);
  EntrySpec e{.name = "data.bin", .content = content, .method = GetParam().method};
  e.lzma_end_marker = GetParam().lzma_end_marker;
  // A second, empty entry with the same method checks that zero bytes decode without error.
  const Bytes zip = write_zip({.entries = {e, EntrySpec{.name = "empty", .method = GetParam().method}}});

  auto archive = ziptest::open_bytes(zip);
  ASSERT_TRUE(archive) << archive.error();
  auto entry = zipread::open_zip_entry(*archive, 0);
  ASSERT_TRUE(entry) << entry.error();
  RecordingOutput out;
  auto copied = zipread::copy_zip_entry(*entry, out);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_TRUE(out.bytes == content);
  // At least one write fills the whole copy buffer, and no write exceeds 8192 bytes.
  EXPECT_EQ(out.largest_write, 8192u);

  // Starts holding one byte, so an empty result afterwards proves extract_error replaced it with
  // the copied output.
  Bytes empty{1};
  EXPECT_EQ(extract_error(zip, 1, &empty), std::nullopt);
  EXPECT_TRUE(empty.empty());
}

INSTANTIATE_TEST_SUITE_P(Methods, GeneratedMethod,
                         testing::Values(MethodCase{"stored", 0}, MethodCase{"deflate", 8}, MethodCase{"bzip2", 12},
                                         MethodCase{"lzma_end_marker", 14, true},
                                         MethodCase{"lzma_known_size", 14, false}, MethodCase{"zstd", 93},
                                         MethodCase{"xz", 95}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Zstandard, ReadsFramesOneAfterAnother) {
  const Bytes a = mixed_content(20'000), b = bytes_of("second frame");
  // `data` is the stored stream, made of two complete frames back to back. `content` is what the
  // two frames must decode to together.
  Bytes data = ziptest::zstd(a);
  const Bytes second = ziptest::zstd(b);
  data.insert(data.end(), second.begin(), second.end());
  Bytes content = a;
  content.insert(content.end(), b.begin(), b.end());
  const Bytes zip = write_zip({.entries = {{.name = "f", .content = content, .method = 93, .data = data}}});
  Bytes out;
  EXPECT_EQ(extract_error(zip, 0, &out), std::nullopt);
  EXPECT_TRUE(out == content);
}

struct CorruptCase {
  const char* label;
  std::uint16_t method;
  Bytes data;
  std::string error;
};

Bytes truncated(Bytes b) {
  // Keeps the first half, rounding down.
  b.resize(b.size() / 2);
  return b;
}

const Bytes kText = mixed_content(50'000);

class CorruptStream : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptStream, FailsWithTheDecodersText) {
  const auto& c = GetParam();
  // The entry is written for kText, but `data` replaces the stored stream with the damaged one.
  const Bytes zip = write_zip({.entries = {{.name = "f", .content = kText, .method = c.method, .data = c.data}}});
  EXPECT_EQ(extract_error(zip, 0), c.error);
}

// Bad-magic cases expect each library's own error text to be passed through. Every truncated case,
// whatever the method, expects one common message. lzma_props_size declares 4 property bytes in
// the size field after the two leading bytes, while lzma_header_cut stops inside that field.
INSTANTIATE_TEST_SUITE_P(
    Methods, CorruptStream,
    testing::Values(
        CorruptCase{"deflate_bad_block", 8, {0xFF, 0xFF, 0xFF}, "invalid block type"},
        CorruptCase{"bzip2_bad_magic", 12, bytes_of("not bzip2 data"), "BZ_DATA_ERROR_MAGIC"},
        CorruptCase{"zstd_bad_magic", 93, bytes_of("not zstd data"), "Unknown frame descriptor"},
        CorruptCase{"xz_bad_magic", 95, bytes_of("not xz data at all"), "LZMA_FORMAT_ERROR"},
        CorruptCase{"lzma_props_size", 14, {9, 20, 4, 0, 0x5d, 0, 0, 1, 0}, "LZMA_OPTIONS_ERROR"},
        CorruptCase{"deflate_truncated", 8, truncated(ziptest::raw_deflate(kText)), "unexpected end of compressed data"},
        CorruptCase{"bzip2_truncated", 12, truncated(ziptest::bzip2(kText)), "unexpected end of compressed data"},
        CorruptCase{"zstd_truncated", 93, truncated(ziptest::zstd(kText)), "unexpected end of compressed data"},
        CorruptCase{"xz_truncated", 95, truncated(ziptest::xz(kText)), "unexpected end of compressed data"},
        CorruptCase{"lzma_truncated", 14, truncated(ziptest::zip_lzma(kText, true)), "unexpected end of compressed data"},
        CorruptCase{"lzma_header_cut", 14, {9, 20, 5}, "unexpected end of compressed data"},
        CorruptCase{"deflate_empty", 8, {}, "unexpected end of compressed data"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Checksum, MismatchKeepsTheDecodedBytes) {
  const Bytes content = mixed_content(40'000);
  // Covers methods 0, 8 and 93. With a wrong recorded checksum, all decoded bytes must already be
  // written before the error is returned.
  for (std::uint16_t method : {0, 8, 93}) {
    const Bytes zip = write_zip({.entries = {{.name = "f", .content = content, .method = method, .crc = 0x12345678}}});
    Bytes out;
    EXPECT_EQ(extract_error(zip, 0, &out), "Invalid checksum") << "method " << method;
    EXPECT_TRUE(out == content) << "method " << method;
  }
}

// The recorded size is a limit on what is written; the checksum decides
// first, then the size.
TEST(RecordedSize, IsHeldAgainstTheStream) {
  const Bytes content = mixed_content(30'000);
  // The first 10,000 bytes, which is what fits under the recorded size in the runs-long cases.
  const Bytes prefix(content.begin(), content.begin() + 10'000);
  const std::string size_error = "invalid Zip archive: Entry size does not match its recorded size";
  struct Case {
    const char* label;
    std::uint64_t recorded;
    std::uint32_t crc;
    std::string error;
    std::size_t written;
  };
  // The checksum is checked against what was written, before the size. With 40,000 recorded, all
  // 30,000 bytes come out, and a correct checksum leaves the size error. With 10,000 recorded,
  // output stops at 10,000, so the whole content's checksum no longer matches and the checksum
  // error wins.
  const Case cases[] = {
      {"ends early, checksum right", 40'000, ziptest::crc_of(content), size_error, content.size()},
      {"ends early, checksum wrong", 40'000, 1, "Invalid checksum", content.size()},
      {"runs long, checksum of what fits", 10'000, ziptest::crc_of(prefix), size_error, 10'000},
      {"runs long, checksum of the whole", 10'000, ziptest::crc_of(content), "Invalid checksum", 10'000},
  };
  for (const auto& c : cases) {
    for (std::uint16_t method : {0, 8}) {
      EntrySpec e{.name = "f", .content = content, .method = method, .crc = c.crc, .uncompressed_size = c.recorded};
      const Bytes zip = write_zip({.entries = {e}});
      Bytes out;
      EXPECT_EQ(extract_error(zip, 0, &out), c.error) << c.label << ", method " << method;
      EXPECT_EQ(out.size(), c.written) << c.label << ", method " << method;
    }
  }
}

}  // namespace

namespace {

// The dictionary size is the archive's word; liblzma would allocate it whole.
TEST(Lzma, DeclaredDictionaryIsNotTrusted) {
  const Bytes content = mixed_content(20'000);
  // Bytes 5 to 8 of this stream are overwritten below to claim the largest dictionary.
  Bytes data = ziptest::zip_lzma(content, true);
  for (int i = 5; i < 9; ++i) data[i] = 0xFF;  // a 4 GiB dictionary
  Bytes out;
  EXPECT_EQ(extract_error(write_zip({.entries = {{.name = "f", .content = content, .method = 14, .data = data}}}), 0, &out),
            std::nullopt);
  EXPECT_TRUE(out == content);

  EntrySpec lying{.name = "f", .content = content, .method = 14, .data = data, .uncompressed_size = 1ull << 40};
  // 2^40 does not fit the 32-bit size field, so ZIP64 fields carry it.
  lying.zip64 = true;
  // With a 1 TiB size recorded as well, the decoder fails on its memory limit instead of
  // allocating.
  EXPECT_EQ(extract_error(write_zip({.entries = {lying}}), 0), "LZMA_MEMLIMIT_ERROR");
}

}  // namespace

namespace {

// Entries of one archive hand a Zstandard context on to each other; one
// left mid-stream by an error, or still open, must not leak into the next.
TEST(Zstandard, ContextsHandedOnBetweenEntries) {
  const Bytes a = mixed_content(100'000), b = mixed_content(60'000);
  Bytes cut = ziptest::zstd(a);
  cut.resize(cut.size() / 2);
  const Bytes zip = write_zip({.entries = {{.name = "cut", .content = a, .method = 93, .data = cut},
                                          {.name = "a", .content = a, .method = 93},
                                          {.name = "b", .content = b, .method = 93}}});
  // On its own, the cut stream fails like any truncated Zstandard stream.
  EXPECT_EQ(extract_error(zip, 0), "unexpected end of compressed data");

  auto archive = ziptest::open_bytes(zip);
  ASSERT_TRUE(archive) << archive.error();
  {
    // Inside its own block, the failed entry is destroyed before entries 1 and 2 are opened, so a
    // context left mid-frame is the one they would receive next.
    auto broken = zipread::open_zip_entry(*archive, 0);
    ASSERT_TRUE(broken);
    ziptest::BytesOutput sink;
    EXPECT_FALSE(zipread::copy_zip_entry(*broken, sink));
  }
  auto first = zipread::open_zip_entry(*archive, 1);
  auto second = zipread::open_zip_entry(*archive, 2);
  ASSERT_TRUE(first && second);
  ziptest::BytesOutput out_b, out_a;
  // Both entries are open before either is copied, and they are copied in reverse order, so
  // neither can rely on a fresh or private context.
  EXPECT_TRUE(zipread::copy_zip_entry(*second, out_b));
  EXPECT_TRUE(zipread::copy_zip_entry(*first, out_a));
  EXPECT_TRUE(out_a.bytes == a);
  EXPECT_TRUE(out_b.bytes == b);
}

}  // namespace
