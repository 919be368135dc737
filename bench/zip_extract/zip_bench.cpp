// zip_bench make <archive> mixed|deflate: writes the benchmark archive (about
//   5,000 entries, over 200 MB of content), with deflate and Zstandard entries
//   alternating, or deflate only for tools that know no Zstandard.
// zip_bench extract <archive> <folder>: extracts it the way the install
//   command does: folder entries as folders, file entries through the copy.
#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "tests/zip/zip_writer.h"
#include "zip/zip.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFiles = 4900;

// Something between source text and binary: words from a small vocabulary
// with stretches of noise, so that both methods have real work to do.
ziptest::Bytes content(std::uint64_t seed, std::size_t size) {
  static const char* const words[] = {"mail",  "folder", "message", "inbox", "sender", "reply", "thread",
                                      "attach", "header", "body",    "quote", "draft",  "sync",  "server"};
  ziptest::Bytes b;
  b.reserve(size);
  ziptest::XorShift next(seed);
  while (b.size() < size) {
    const std::uint64_t r = next();
    if (r % 8 == 0) {
      for (int i = 0; i < 24; ++i) b.push_back(static_cast<std::uint8_t>(next()));
    } else {
      for (const char* w = words[r % 14]; *w; ++w) b.push_back(static_cast<std::uint8_t>(*w));
      b.push_back(r % 5 == 0 ? '\n' : ' ');
    }
  }
  b.resize(size);
  return b;
}

int make(const std::string& path, bool mixed) {
  ziptest::ArchiveSpec spec;
  std::uint64_t total = 0;
  for (int d = 0; d < kFolders; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "dir%03d/", d);
    spec.entries.push_back({.name = name});
  }
  std::uint64_t x = 42;
  for (int i = 0; i < kFiles; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Mostly small files, every hundredth a large one, as in an application.
    const std::size_t size = i % 100 == 0 ? (2u << 20) : 4096 + (x >> 33) % (40 * 1024);
    char name[48];
    std::snprintf(name, sizeof name, "dir%03d/file%05d.dat", i % kFolders, i);
    spec.entries.push_back(
        {.name = name, .content = content(static_cast<std::uint64_t>(i), size), .method = std::uint16_t(mixed && i % 2 ? 93 : 8)});
    total += size;
  }
  const ziptest::Bytes zip = ziptest::write_zip(spec);
  if (auto s = platform::write_whole_file(path, zip); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  std::printf("%zu entries, %.1f MB of content, %.1f MB archive\n", spec.entries.size(), total / 1e6, zip.size() / 1e6);
  return 0;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int extract(const std::string& archive_path, const std::string& folder) {
  auto file = platform::open_for_reading(archive_path);
  if (!file) return fail(file.error());
  auto archive = zipread::open_zip_archive(*file);
  if (!archive) return fail(archive.error());
  if (auto s = platform::create_folder_tree(folder); !s) return fail(s.error());
  const std::size_t n = zipread::zip_entry_count(*archive);
  for (std::size_t i = 0; i < n; ++i) {
    auto entry = zipread::open_zip_entry(*archive, i);
    if (!entry) return fail(entry.error());
    const std::string out_path = platform::join_path(folder, zipread::zip_entry_safe_path(*entry));
    const std::string& name = zipread::zip_entry_name(*entry);
    if (!name.empty() && name.back() == '/') {
      if (auto s = platform::create_folder_tree(out_path); !s) return fail(s.error());
      continue;
    }
    if (auto parent = platform::parent_path(out_path)) {
      if (auto s = platform::create_folder_tree(*parent); !s) return fail(s.error());
    }
    auto out = platform::create_for_writing(out_path);
    if (!out) return fail(out.error());
    if (auto s = zipread::copy_zip_entry(*entry, *out); !s) return fail(s.error());
    if (auto s = out->close(); !s) return fail(s.error());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 4) return make(argv[2], std::string(argv[3]) == "mixed");
  if (mode == "extract" && argc == 4) return extract(argv[2], argv[3]);
  std::fprintf(stderr, "usage: zip_bench make <archive> mixed|deflate | zip_bench extract <archive> <folder>\n");
  return 2;
}
