// Archives laid out as real writers lay them out, though not as the format
// describes: counts stored modulo 65,536, bytes in front of the archive, end
// record signatures where no end record is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/zip/reader_helpers.h"

namespace {

using ziptest::ArchiveSpec;
using ziptest::Bytes;
using ziptest::bytes_of;
using ziptest::EntrySpec;
using ziptest::extract_all;
using ziptest::write_zip;

// Small stored entries, each with its own content.
ArchiveSpec many_entries(std::size_t n) {
  ArchiveSpec spec;
  spec.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%03zu/f%06zu", i % 100, i);
    spec.entries.push_back({.name = name, .content = bytes_of(std::to_string(i))});
  }
  return spec;
}

// Every entry of the described archive, named and filled as written, and no error.
void expect_all_entries(const Bytes& zip, const ArchiveSpec& spec) {
  const auto x = extract_all(zip);
  EXPECT_EQ(x.error, std::nullopt);
  ASSERT_EQ(x.entries.size(), spec.entries.size());
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    ASSERT_EQ(x.entries[i].first, spec.entries[i].name);
    ASSERT_EQ(x.entries[i].second, spec.entries[i].content) << spec.entries[i].name;
  }
}

// The end record's 16-bit count holds the number modulo 65,536 and there is no
// ZIP64 record: 70,000 entries say 4,464, 65,536 say 0.
TEST(EntryCount, TheDirectoryHoldsMoreThanTheCountSays) {
  for (std::size_t n : {65'535u, 65'536u, 70'000u}) {
    const ArchiveSpec spec = many_entries(n);
    const Bytes zip = write_zip(spec);
    ASSERT_EQ(zip[zip.size() - 22 + 10] | zip[zip.size() - 22 + 11] << 8, static_cast<int>(n % 65536));
    expect_all_entries(zip, spec);
  }
}

TEST(EntryCount, FewerRecordsThanTheCountIsAnError) {
  ArchiveSpec spec = many_entries(3);
  spec.entry_count = 4;
  EXPECT_EQ(ziptest::open_error(write_zip(spec)), "invalid Zip archive: Invalid central directory header");
  // The ZIP64 count, too, is a floor.
  spec.zip64_end = true;
  spec.entry_count = 65'539;
  EXPECT_EQ(ziptest::open_error(write_zip(spec)), "invalid Zip archive: Invalid central directory header");
}

// A self-extracting stub or another header in front of the archive, whose
// offsets were written for the archive alone.
TEST(DataBeforeTheArchive, EveryOffsetShiftedBySameAmount) {
  EntrySpec deflated{.name = "dir/text.txt", .content = bytes_of(std::string(5000, 'x') + "end"), .method = 8};
  EntrySpec wide{.name = "wide.bin", .content = bytes_of("through ZIP64 fields"), .zip64 = true};
  struct Case {
    const char* label;
    ArchiveSpec spec;
  };
  const std::vector<Case> cases = {
      {"plain", ArchiveSpec{.entries = {deflated, {.name = "dir/"}, {.name = "last", .content = bytes_of("z")}}}},
      {"ZIP64 records", ArchiveSpec{.entries = {deflated, wide}, .zip64_end = true}},
      {"ZIP64 records behind a comment", ArchiveSpec{.entries = {wide}, .zip64_end = true, .comment = "note"}},
  };
  for (const auto& c : cases) {
    for (std::size_t stub_size : {1u, 4096u, 70'000u}) {
      SCOPED_TRACE(std::string(c.label) + ", stub of " + std::to_string(stub_size));
      Bytes stub(stub_size, 0x90);
      stub[0] = 'M';
      const Bytes archive = write_zip(c.spec);
      stub.insert(stub.end(), archive.begin(), archive.end());
      expect_all_entries(stub, c.spec);
    }
  }
}

TEST(DataBeforeTheArchive, ADirectoryThatIsNowhereStaysAnError) {
  // The recorded size is wrong too: no directory record where it would end.
  const Bytes archive = write_zip({.entries = {{.name = "a", .content = bytes_of("a")}}, .directory_size = 40});
  Bytes shifted(100, 0);
  shifted.insert(shifted.end(), archive.begin(), archive.end());
  EXPECT_EQ(ziptest::open_error(shifted), "invalid Zip archive: Invalid central directory header");
}

// Bytes of an end record: count, directory size and offset, comment length.
Bytes end_record(std::uint16_t count, std::uint32_t size, std::uint32_t offset, std::uint16_t comment) {
  Bytes b;
  ziptest::put32(b, 0x06054b50);
  ziptest::put32(b, 0);
  ziptest::put16(b, count);
  ziptest::put16(b, count);
  ziptest::put32(b, size);
  ziptest::put32(b, offset);
  ziptest::put16(b, comment);
  return b;
}

TEST(EndRecord, SignaturesInTheCommentAreTriedAndPassedOver) {
  const ArchiveSpec base{.entries = {{.name = "a", .content = bytes_of("first")},
                                     {.name = "b", .content = bytes_of("second"), .method = 8}}};
  auto with_comment = [&](const Bytes& comment) {
    ArchiveSpec spec = base;
    spec.comment.assign(comment.begin(), comment.end());
    return write_zip(spec);
  };
  // A record in the comment that leads nowhere, one that leads to a wrong
  // signature, and one whose comment is the rest of the file.
  Bytes nowhere = end_record(1, 46, 0xFFFFFF, 0);
  Bytes at_local_header = end_record(1, 46, 0, 0);
  Bytes to_the_end = end_record(2, 100, 3, 5);
  to_the_end.insert(to_the_end.end(), 5, '!');
  for (const Bytes& comment : {nowhere, at_local_header, to_the_end}) expect_all_entries(with_comment(comment), base);
}

TEST(EndRecord, AStrayZip64LocatorSignatureIsNoZip64Record) {
  // The last directory record ends in an extra field that happens to hold a
  // locator signature exactly 20 bytes before the end record.
  ArchiveSpec spec{.entries = {{.name = "a", .content = bytes_of("content")}}};
  Bytes stray = {'P', 'K', 6, 7};
  stray.resize(20, 0);
  spec.entries[0].central_extra = stray;
  expect_all_entries(write_zip(spec), spec);
}

}  // namespace
