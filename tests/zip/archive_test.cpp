/*
 * Tests the zipread reader against archives built in memory by write_zip, some of them with single
 * fields then overwritten by patch16 or patch32. open_error and extract_error turn a failed open
 * or extraction into the expected error text, and nullopt means success. Many patch offsets count
 * backwards from the end of the archive: the end record is 22 bytes without a comment, and with
 * one entry named "a" or "f" the central header before it is 46 fixed bytes plus the name. The
 * last tests go through real files made with the platform helpers inside a randomly named
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/zip/reader_helpers.h"

namespace {

using ziptest::ArchiveSpec;
using ziptest::Bytes;
using ziptest::bytes_of;
using ziptest::EntrySpec;
using ziptest::extract_error;
using ziptest::open_bytes;
using ziptest::open_error;
using ziptest::patch16;
using ziptest::patch32;
using ziptest::write_zip;

// Attached as the central extra field in the AES cases of RunInOrder. With method 8 it makes
// extraction fail with the password error.
Bytes aes_extra() { return {0x01, 0x99, 7, 0, 2, 0, 'A', 'E', 3, 8, 0}; }

// Method 8 is deflate under the ZIP format.
EntrySpec plain(std::string name, std::string content = "content") {
  return EntrySpec{.name = std::move(name), .content = bytes_of(content), .method = 8};
}


// Each case has one fault more than the next, so that only the order of the
// checks decides which text comes out.
TEST(EntryChecks, RunInOrder) {
  struct Case {
    const char* label;
    EntrySpec entry;
    std::string error;
  };
  // Each argument places one fault: the flags word, the local header's signature, the method, and
  // whether the AES extra is present.
  auto faulty = [](std::uint16_t flags, std::uint32_t local_sig, std::uint16_t method, bool aes) {
    EntrySpec e = plain("f");
    e.flags = flags;
    e.local_signature = local_sig;
    e.method = method;
    e.data = bytes_of("raw");
    if (aes) e.central_extra = aes_extra();
    return e;
  };
  auto past_end = [](EntrySpec e) {
    e.header_offset = 1'000'000;
    return e;
  };
  // Tracing the order: the encryption flag wins even when the header lies past the end. Without
  // it, the read past the end comes next as an i/o error, then the local signature, then the
  // method (7 and 99 both fail there), and only a supported method with the AES extra reaches the
  // password error.
  const Case cases[] = {
      {"encrypted", faulty(1, 0x12345678, 7, true), "unsupported Zip archive: Password required to decrypt file"},
      {"encrypted, header past the end", past_end(faulty(1, 0, 7, true)),
       "unsupported Zip archive: Password required to decrypt file"},
      {"header past the end", past_end(faulty(0, 0, 7, true)), "i/o error"},
      {"local header", faulty(0, 0x12345678, 7, true), "invalid Zip archive: Invalid local file header"},
      {"unknown method", faulty(0, 0x04034b50, 7, true), "unsupported Zip archive: Compression method not supported"},
      {"AES method", faulty(0, 0x04034b50, 99, true), "unsupported Zip archive: Compression method not supported"},
      {"AES data", faulty(0, 0x04034b50, 8, true), "provided password is incorrect"},
  };
  for (const auto& c : cases) {
    // The faulty entry is placed second, so extracting entry 0 shows that a fault in one entry
    // does not break the others.
    const Bytes zip = write_zip({.entries = {plain("before"), c.entry}});
    EXPECT_EQ(extract_error(zip, 1), c.error) << c.label;
    EXPECT_EQ(extract_error(zip, 0), std::nullopt) << c.label << ": the entry before it still reads";
  }
}

TEST(EntryChecks, ReadsPastTheEndAreIoErrors) {
  EntrySpec header_past_end = plain("f");
  header_past_end.header_offset = 1'000'000;
  EntrySpec data_past_end = plain("f");
  data_past_end.compressed_size = 1'000'000;
  for (const auto& e : {header_past_end, data_past_end}) {
    EXPECT_EQ(extract_error(write_zip({.entries = {e}}), 0), "i/o error");
  }
  // A local header cut by the end of the file.
  Bytes zip = write_zip({.entries = {plain("f")}});
  // size - 22 - 47 is the start of the single central header. Its field at +42 holds the local
  // header's offset, which is moved to 10 bytes before the end, too close for a full local header.
  patch32(zip, zip.size() - 22 - 47 + 42, static_cast<std::uint32_t>(zip.size() - 10));
  EXPECT_EQ(extract_error(zip, 0), "i/o error");
}

TEST(EndRecord, IsFoundBehindAComment) {
  // A comment of the largest length, 65535 bytes, so the end record must be found that far back.
  ArchiveSpec spec{.entries = {plain("a"), plain("b")}, .comment = std::string(65535, 'c')};
  const Bytes zip = write_zip(spec);
  auto a = open_bytes(zip);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(zipread::zip_entry_count(*a), 2u);
  EXPECT_EQ(extract_error(zip, 1), std::nullopt);
}

TEST(EndRecord, MissingOrOutOfReach) {
  const Bytes good = write_zip({.entries = {plain("a")}});
  Bytes cut = good;
  cut.resize(cut.size() - 5);
  Bytes out_of_reach = write_zip({.entries = {plain("a")}});
  // The end record must lie within its 22 bytes plus 65535 comment bytes of the file's end. 65537
  // bytes of junk push it one byte out of reach.
  out_of_reach.insert(out_of_reach.end(), 65536 + 1, 0);  // the comment length says 0; 64 KiB + 1 of junk after it
  // An empty file, a bare 4-byte signature shorter than the 22-byte record, 100 zero bytes, and an
  // archive cut by 5 bytes must all fail the same way.
  for (const Bytes& zip : {Bytes{}, bytes_of("PK\x05\x06"), Bytes(100, 0), cut, out_of_reach}) {
    EXPECT_EQ(open_error(zip), "invalid Zip archive: Could not find EOCD");
  }
}

TEST(CentralDirectory, KeepsItsOrderAndDecodesNames) {
  // Without flag bit 11 the name is read as code page 437, so this entry comes out as the same
  // UTF-8 bytes as the flagged one after it. An invalid byte under bit 11 is replaced rather than
  // failing the open.
  EntrySpec cp437 = plain(std::string("\x81\x94.txt"));
  EntrySpec utf8 = plain("\xc3\xbc\xc3\xb6.txt");
  utf8.flags = 1 << 11;
  EntrySpec bad_utf8 = plain("a\xff.txt");
  bad_utf8.flags = 1 << 11;
  EntrySpec box = plain("\xc9\xcd\xbb");
  const Bytes zip = write_zip({.entries = {plain("z-first"), cp437, utf8, bad_utf8, box, plain("a-last")}});
  auto a = open_bytes(zip);
  ASSERT_TRUE(a) << a.error();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < zipread::zip_entry_count(*a); ++i) {
    auto e = zipread::open_zip_entry(*a, i);
    ASSERT_TRUE(e) << e.error();
    names.push_back(zipread::zip_entry_name(*e));
  }
  // The order is the central directory's, not sorted: "z-first" stays first.
  EXPECT_EQ(names, (std::vector<std::string>{"z-first", "\xc3\xbc\xc3\xb6.txt", "\xc3\xbc\xc3\xb6.txt",
                                             "a\xef\xbf\xbd.txt", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97",
                                             "a-last"}));
}

TEST(CentralDirectory, Zip64RecordsAndExtraFields) {
  EntrySpec big = plain("wide", "content of a ZIP64 entry");
  big.zip64 = true;
  const Bytes zip = write_zip({.entries = {plain("narrow"), big}, .zip64_end = true});
  auto a = open_bytes(zip);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(zipread::zip_entry_count(*a), 2u);
  Bytes out;
  EXPECT_EQ(extract_error(zip, 1, &out), std::nullopt);
  EXPECT_EQ(std::string(out.begin(), out.end()), "content of a ZIP64 entry");
}

// Archives that lie about their own layout end in a text; under the
// sanitizer build they also show that nothing is read out of bounds.
TEST(Malformed, OpenFailsWithAText) {
  struct Case {
    const char* label;
    Bytes zip;
    std::string error;
  };
  std::vector<Case> cases;
  auto add = [&](const char* label, Bytes zip, std::string error) { cases.push_back({label, std::move(zip), error}); };

  add("directory past the end", write_zip({.entries = {plain("a")}, .directory_offset = 1'000'000}),
      "invalid Zip archive: Invalid central directory size or offset");
  add("directory larger than the file", write_zip({.entries = {plain("a")}, .directory_size = 0xFFFFFF00}),
      "invalid Zip archive: Invalid central directory size or offset");
  // The end record claims 65534 entries when it holds one record.
  add("more entries than records", write_zip({.entries = {plain("a")}, .entry_count = 0xFFFE}),
      "invalid Zip archive: Invalid central directory header");
  add("huge ZIP64 entry count", write_zip({.entries = {plain("a")}, .zip64_end = true, .entry_count = 1ull << 60}),
      "invalid Zip archive: Invalid central directory header");
  add("huge ZIP64 directory", write_zip({.entries = {plain("a")}, .zip64_end = true, .directory_size = 1ull << 62}),
      "invalid Zip archive: Invalid central directory size or offset");

  Bytes wrong_sig = write_zip({.entries = {plain("a")}});
  // The central header's signature is changed by one, at size - 22 - 47, which holds for one entry
  // named "a".
  patch32(wrong_sig, wrong_sig.size() - 22 - 47, 0x02014b51);
  add("central header signature", wrong_sig, "invalid Zip archive: Invalid central directory header");

  Bytes name_too_long = write_zip({.entries = {plain("a")}});
  // Offset 28 of the central header is the name length. 500 runs the name past the end of the
  // directory.
  patch16(name_too_long, name_too_long.size() - 22 - 47 + 28, 500);
  add("name past the directory", name_too_long, "invalid Zip archive: Invalid central directory header");

  Bytes z64 = write_zip({.entries = {plain("a")}, .zip64_end = true});
  Bytes bad_z64_sig = z64;
  // The ZIP64 end record is the 56 bytes before the 20-byte locator, which sits right before the
  // 22-byte end record.
  patch32(bad_z64_sig, bad_z64_sig.size() - 22 - 20 - 56, 0x06064b51);
  add("ZIP64 end record signature", bad_z64_sig, "invalid Zip archive: Invalid Zip64 end of central directory record");
  Bytes bad_locator = z64;
  // Offset 8 of the locator holds the ZIP64 record's position; it is moved past the end.
  patch32(bad_locator, bad_locator.size() - 22 - 20 + 8, 0xFFFFFF00);
  add("ZIP64 locator past the end", bad_locator, "invalid Zip archive: Invalid Zip64 end of central directory record");
  Bytes disagree = z64;
  patch16(disagree, disagree.size() - 22 + 10, 2);  // the end record says 2, ZIP64 says 1
  // Offset 10 of the end record is the total entry count and offset 8 is the count on this disk.
  // Both become 2, while the ZIP64 record still says 1.
  patch16(disagree, disagree.size() - 22 + 8, 2);
  add("ZIP64 count disagrees", disagree,
      "invalid Zip archive: Zip64 end of central directory record does not match the end record");

  EntrySpec short_extra = plain("a");
  short_extra.zip64 = true;
  Bytes z64_extra = write_zip({.entries = {short_extra}});
  // Shrink the ZIP64 field to 16 bytes: the header offset it must carry is gone.
  const std::size_t extra_at = z64_extra.size() - 22 - 28;
  ASSERT_EQ(z64_extra[extra_at], 0x01);
  patch16(z64_extra, extra_at + 2, 16);
  add("ZIP64 extra field too short", z64_extra, "invalid Zip archive: Invalid Zip64 extra field");

  Bytes multi_disk = write_zip({.entries = {plain("a")}});
  // Offset 4 of the end record is the disk number; any value other than 0 is refused.
  patch16(multi_disk, multi_disk.size() - 22 + 4, 1);
  add("multi-disk", multi_disk, "unsupported Zip archive: Support for multi-disk files is not implemented");

  for (const auto& c : cases) EXPECT_EQ(open_error(c.zip), c.error) << c.label;
}

TEST(Malformed, EntriesThatShareBytes) {
  // Two records for the same local header.
  EntrySpec twin = plain("b");
  // Offset 0 is also the first entry's local header, so both entries fail, not just the later one.
  twin.header_offset = 0;
  const Bytes same_header = write_zip({.entries = {plain("a"), twin}});
  EXPECT_EQ(extract_error(same_header, 0), "invalid Zip archive: Overlapping entries");
  EXPECT_EQ(extract_error(same_header, 1), "invalid Zip archive: Overlapping entries");

  // Data that runs into the next entry's header, or into the directory.
  EntrySpec long_first = plain("a");
  // A declared size of 40 makes the first entry's data run into the second entry's header, while
  // the second entry still reads.
  long_first.compressed_size = 40;
  const Bytes into_next = write_zip({.entries = {long_first, plain("b", std::string(100, 'x'))}});
  EXPECT_EQ(extract_error(into_next, 0), "invalid Zip archive: Overlapping entries");
  EXPECT_EQ(extract_error(into_next, 1), std::nullopt);
  EntrySpec long_last = plain("a");
  // As the last entry, its data runs into the central directory.
  long_last.compressed_size = 30;
  EXPECT_EQ(extract_error(write_zip({.entries = {long_last}}), 0), "invalid Zip archive: Overlapping entries");
}

TEST(Malformed, HugeDeclaredSizes) {
  EntrySpec huge_output = plain("a", "short");
  huge_output.zip64 = true;
  // The data is written out before the recorded size is checked, so `out` still holds "short" when
  // the error comes.
  huge_output.uncompressed_size = 1ull << 62;
  Bytes out;
  EXPECT_EQ(extract_error(write_zip({.entries = {huge_output}}), 0, &out),
            "invalid Zip archive: Entry size does not match its recorded size");
  EXPECT_EQ(std::string(out.begin(), out.end()), "short");

  EntrySpec huge_input = plain("a");
  huge_input.zip64 = true;
  // A size near the 64-bit limit must fail as an out-of-range read, not wrap around into a small
  // one.
  huge_input.compressed_size = ~0ull - 10;
  EXPECT_EQ(extract_error(write_zip({.entries = {huge_input}}), 0), "i/o error");
}

class TempFolder {
 public:
  // Several builds may run the same test at once, so the name is random.
  TempFolder() : path_(testing::TempDir() + "zipread-" + std::to_string(std::random_device{}())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The public entry points over real files, as the install command uses them.
TEST(Files, ExtractFromAFileIntoAFile) {
  TempFolder tmp;
  const Bytes content = bytes_of(std::string(20'000, 'q') + "end");
  // The "../" at the front of the name must be dropped by zip_entry_safe_path, which joins the
  // remaining parts with the platform's separator.
  const Bytes zip = write_zip({.entries = {{.name = "../sub/f.txt", .content = content, .method = 93}}});
  ASSERT_TRUE(platform::write_whole_file(tmp.file("a.zip"), zip));

  auto in = platform::open_for_reading(tmp.file("a.zip"));
  ASSERT_TRUE(in) << in.error();
  auto archive = zipread::open_zip_archive(*in);
  ASSERT_TRUE(archive) << archive.error();
  auto entry = zipread::open_zip_entry(*archive, 0);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(zipread::zip_entry_safe_path(*entry), std::string("sub") + platform::kPathSeparator + "f.txt");
  {
    auto out = platform::create_for_writing(tmp.file("out"));
    ASSERT_TRUE(out) << out.error();
    auto copied = zipread::copy_zip_entry(*entry, *out);
    ASSERT_TRUE(copied) << copied.error();
  }
  EXPECT_TRUE(ziptest::read_file_bytes(tmp.file("out")) == content);
}

TEST(Files, ArchiveWithoutEntries) {
  TempFolder tmp;
  // An archive with no entries must open and report a count of 0.
  ASSERT_TRUE(platform::write_whole_file(tmp.file("empty.zip"), write_zip({})));
  auto in = platform::open_for_reading(tmp.file("empty.zip"));
  ASSERT_TRUE(in) << in.error();
  auto archive = zipread::open_zip_archive(*in);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(zipread::zip_entry_count(*archive), 0u);
}

TEST(Files, NoEndRecordInAFile) {
  TempFolder tmp;
  // A file with no end record in it, such as a web page served in place of an archive, fails to
  // open with the EOCD error.
  ASSERT_TRUE(platform::write_whole_file(tmp.file("not.zip"), bytes_of("<html>404</html>")));
  auto in = platform::open_for_reading(tmp.file("not.zip"));
  ASSERT_TRUE(in) << in.error();
  auto archive = zipread::open_zip_archive(*in);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "invalid Zip archive: Could not find EOCD");
}

}  // namespace
