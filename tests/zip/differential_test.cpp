// The reader against other readers: each case writes one archive of many
// entries (one method, one kind of content, sizes at and around the edges of
// the reader's 8 KiB copy buffer and of the decoders' 64 KiB windows and input
// buffers), extracts it with the reader, with Python's zipfile where it knows
// the method and with 7-Zip, and compares every name and every byte with the
// content written. The archives are made at run time; nothing is committed.
#if !defined(_WIN32)  // runs the reference readers as POSIX child processes

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/zip/reader_helpers.h"

namespace {

using ziptest::Bytes;

enum class Kind { kZeros, kRepeats, kText, kRandom };
enum class Writer { kLibrary, kSevenZip };

struct Case {
  const char* label;
  std::uint16_t method;
  Writer writer;
  const char* seven_zip_method;  // -mm= of 7-Zip's writer
  bool python_reads;             // Python's zipfile knows the method
  // 7-Zip 26 refuses an XZ stream of no blocks ("data after the end of the
  // payload"), which liblzma writes for an empty entry.
  bool seven_zip_reads_empty = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

constexpr Case kCases[] = {
    {"stored", 0, Writer::kLibrary, nullptr, true},
    {"deflate_zlib", 8, Writer::kLibrary, nullptr, true},
    {"deflate_7zip", 8, Writer::kSevenZip, "Deflate", true},
    {"deflate64_7zip", 9, Writer::kSevenZip, "Deflate64", false},
    {"bzip2", 12, Writer::kLibrary, nullptr, true},
    {"lzma", 14, Writer::kLibrary, nullptr, true},
    {"zstd", 93, Writer::kLibrary, nullptr, false},
    {"xz", 95, Writer::kLibrary, nullptr, false, false},
    {"ppmd_7zip", 98, Writer::kSevenZip, "PPMd", false},
};

constexpr Kind kKinds[] = {Kind::kZeros, Kind::kRepeats, Kind::kText, Kind::kRandom};

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kZeros: return "zeros";
    case Kind::kRepeats: return "repeats";
    case Kind::kText: return "text";
    case Kind::kRandom: return "random";
  }
  return "";
}

void PrintTo(Kind k, std::ostream* os) { *os << kind_name(k); }

Bytes content(Kind kind, std::size_t size) {
  Bytes b(size);
  ziptest::XorShift next(size + 7);
  static const char* const words[] = {"mail", "inbox", "reply", "thread", "header", "body", "draft", "server"};
  std::size_t at = 0;
  switch (kind) {
    case Kind::kZeros: break;
    case Kind::kRepeats:
      // A short pattern whose period changes now and then.
      while (at < size) {
        const std::size_t period = 1 + next() % 6;
        const std::size_t run = 200 + next() % 3000;
        const std::uint64_t pattern = next();
        for (std::size_t i = 0; i < run && at < size; ++i) b[at++] = static_cast<std::uint8_t>(pattern >> (8 * (i % period)));
      }
      break;
    case Kind::kText:
      while (at < size) {
        const std::uint64_t r = next();
        for (const char* w = words[r % 8]; *w && at < size; ++w) b[at++] = static_cast<std::uint8_t>(*w);
        if (at < size) b[at++] = r % 7 == 0 ? '\n' : ' ';
      }
      break;
    case Kind::kRandom:
      for (auto& c : b) c = static_cast<std::uint8_t>(next() >> 24);
      break;
  }
  return b;
}

// Sizes at and around every multiple of 8 KiB up to 256 KiB and of 64 KiB up to
// 1 MiB, a few sizes of some MiB, and the smallest ones. The offsets past a
// multiple reach beyond the longest deflate match (258 bytes), which a decoder
// may still hold when its output room runs out.
std::vector<std::size_t> sizes() {
#if defined(ZIP_DIFF_QUICK)
  constexpr std::size_t kFine = 64 << 10, kCoarse = 256 << 10;
  const std::vector<std::size_t> large{};
#else
  constexpr std::size_t kFine = 256 << 10, kCoarse = 1 << 20;
  const std::vector<std::size_t> large{(2u << 20) - 1, 2u << 20, (3u << 20) + 1, (4u << 20) - 8, 4u << 20,
                                       (4u << 20) + 3};
#endif
  std::set<std::size_t> s{0, 1, 2, 3, 100};
  const long near[] = {-3, -2, -1, 0, 1, 2, 3, 8, 69, 300};
  for (std::size_t m = 8 << 10; m <= kFine; m += 8 << 10) {
    for (long d : near) s.insert(m + d);
  }
  for (std::size_t m = kFine + (64 << 10); m <= kCoarse; m += 64 << 10) {
    for (long d : {-1L, 0L, 1L, 8L, 69L}) s.insert(m + d);
  }
  s.insert(large.begin(), large.end());
  return {s.begin(), s.end()};
}

std::string entry_name(Kind kind, std::size_t size) {
  char name[48];
  std::snprintf(name, sizeof name, "%s-%08zu.bin", kind_name(kind), size);
  return name;
}

Bytes library_compress(std::uint16_t method, const Bytes& in) {
  switch (method) {
    case 8: return ziptest::raw_deflate(in, 6);  // Python's zipfile level
    case 12: return ziptest::bzip2(in);
    // Fast presets: the decoders do not care, and the writers are slow.
    case 14: return ziptest::zip_lzma(in, true, 1);
    case 93: return ziptest::zstd(in, 3);
    case 95: return ziptest::xz(in, 1);
    default: return in;
  }
}

// Runs a shell command and returns its standard output.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (status != 0) ADD_FAILURE() << command << " exited with status " << status;
  return out;
}

std::string shell_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

struct Extracted {
  std::vector<std::string> names;
  std::vector<Bytes> contents;
};

Extracted with_our_reader(const Bytes& archive) {
  auto all = ziptest::extract_all(archive);
  if (all.error) ADD_FAILURE() << all.error.value_or("") << " after " << all.entries.size() << " entries";
  Extracted x;
  for (auto& [name, bytes] : all.entries) {
    x.names.push_back(name);
    x.contents.push_back(std::move(bytes));
  }
  return x;
}

Extracted with_python(const std::filesystem::path& archive) {
  const std::string raw =
      run_output("python3 " + shell_quoted(std::string(ZIP_TEST_SOURCES) + "/zipfile_extract.py") + " " + shell_quoted(archive));
  Extracted x;
  auto u = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(raw[at + i])} << (8 * i);
    return v;
  };
  std::size_t at = 0;
  while (raw.size() - at >= 4) {
    const std::size_t name_len = u(at, 4);
    if (raw.size() - at - 4 < name_len + 8) break;
    x.names.push_back(raw.substr(at + 4, name_len));
    at += 4 + name_len;
    const std::size_t size = u(at, 8);
    at += 8;
    if (raw.size() - at < size) break;
    x.contents.emplace_back(raw.begin() + at, raw.begin() + at + size);
    at += size;
  }
  EXPECT_EQ(at, raw.size()) << "zipfile's output is cut short";
  return x;
}

// 7-Zip lists the names, then extracts every entry, in archive order, to its
// standard output; the lengths found by the reader split that stream.
Extracted with_seven_zip(const std::filesystem::path& archive, const std::vector<Bytes>& lengths_from,
                         bool reads_empty) {
  Extracted x;
  std::istringstream listing(run_output("7zz l -ba -slt " + shell_quoted(archive)));
  for (std::string line; std::getline(listing, line);) {
    if (line.starts_with("Path = ")) x.names.push_back(line.substr(7));
  }
  const std::string all =
      run_output("7zz x -so " + shell_quoted(archive) + (reads_empty ? "" : " '-x!*-00000000.bin'") + " 2>/dev/null");
  std::size_t at = 0;
  for (const auto& c : lengths_from) {
    const std::size_t n = std::min(c.size(), all.size() - at);
    x.contents.emplace_back(all.begin() + at, all.begin() + at + n);
    at += n;
  }
  EXPECT_EQ(at, all.size()) << "7-Zip's output differs in length from the reader's";
  return x;
}

// Every name and every byte as written; reports the first bytes that differ.
void expect_same(const char* reader, const Extracted& got, const std::vector<std::string>& names,
                 const std::vector<Bytes>& contents) {
  EXPECT_EQ(got.names, names) << reader << ": names";
  ASSERT_EQ(got.contents.size(), contents.size()) << reader << ": entries";
  int reported = 0;
  for (std::size_t i = 0; i < contents.size() && reported < 10; ++i) {
    if (got.contents[i] == contents[i]) continue;
    ++reported;
    const auto diff = std::mismatch(got.contents[i].begin(), got.contents[i].end(), contents[i].begin(), contents[i].end());
    ADD_FAILURE() << reader << ": " << names[i] << " has " << got.contents[i].size() << " bytes, expected "
                  << contents[i].size() << "; first difference at " << (diff.first - got.contents[i].begin());
  }
}

class Differential : public testing::TestWithParam<std::tuple<Case, Kind>> {};

TEST_P(Differential, SameNamesAndBytesAsTheReferenceReaders) {
  const auto& [c, kind] = GetParam();
  // Removed however the test ends: the archive alone may be 80 MB.
  struct Folder {
    std::filesystem::path path;
    ~Folder() { std::filesystem::remove_all(path); }
  } folder{std::filesystem::temp_directory_path() /
           ("zipdiff-" + std::string(c.label) + "-" + kind_name(kind) + "-" + std::to_string(getpid()))};
  const auto& dir = folder.path;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto archive_path = dir / "archive.zip";

  std::vector<std::string> names;
  std::vector<Bytes> contents;
  for (std::size_t size : sizes()) {
    names.push_back(entry_name(kind, size));
    contents.push_back(content(kind, size));
  }

  Bytes archive;
  if (c.writer == Writer::kLibrary) {
    ziptest::ArchiveSpec spec;
    for (std::size_t i = 0; i < names.size(); ++i) {
      spec.entries.push_back({.name = names[i], .content = contents[i], .method = c.method,
                              .data = library_compress(c.method, contents[i])});
    }
    archive = ziptest::write_zip(spec);
    std::ofstream(archive_path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), archive.size());
  } else {
    std::ofstream list(dir / "list");
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::ofstream(dir / names[i], std::ios::binary).write(reinterpret_cast<const char*>(contents[i].data()), contents[i].size());
      list << names[i] << "\n";
    }
    list.close();
    run_output("cd " + shell_quoted(dir) + " && 7zz a -tzip -mm=" + c.seven_zip_method + " -mmt=1 archive.zip @list >/dev/null");
    archive = ziptest::read_file_bytes(archive_path);
  }
  ASSERT_FALSE(archive.empty());

  Extracted ours = with_our_reader(archive);
  if (c.writer == Writer::kSevenZip) {
    // 7-Zip chooses the order of its entries: bring the written lists into it.
    std::vector<std::string> sorted_names;
    std::vector<Bytes> sorted_contents;
    for (const auto& n : ours.names) {
      const auto it = std::find(names.begin(), names.end(), n);
      ASSERT_NE(it, names.end()) << n;
      sorted_names.push_back(n);
      sorted_contents.push_back(contents[it - names.begin()]);
    }
    ASSERT_EQ(sorted_names.size(), names.size());
    names = std::move(sorted_names);
    contents = std::move(sorted_contents);
  }
  expect_same("our reader", ours, names, contents);
  if (c.python_reads) expect_same("zipfile", with_python(archive_path), names, contents);
  expect_same("7-Zip", with_seven_zip(archive_path, contents, c.seven_zip_reads_empty), names, contents);
}

INSTANTIATE_TEST_SUITE_P(MethodsSizesKinds, Differential, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kKinds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).label) + "_" + kind_name(std::get<1>(info.param));
                         });

}  // namespace

#endif  // !_WIN32
