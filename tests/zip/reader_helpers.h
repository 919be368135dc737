// Running the reader over bytes in memory, for the reader's tests.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/zip/zip_writer.h"
#include "zip/io.h"
#include "zip/zip.h"

namespace ziptest {

class BytesOutput final : public zipread::EntryOutput {
 public:
  platform::Status write(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  Bytes bytes;
};

// An archive opened over `bytes`, which must outlive it.
inline platform::Result<zipread::Archive> open_bytes(const Bytes& bytes) {
  return zipread::open_zip_archive(zipread::memory_input(bytes));
}

// The first error of opening the archive, opening entry `index` or copying
// it; nothing when all of them succeed. `out` receives what was copied.
inline std::optional<std::string> extract_error(const Bytes& archive, std::size_t index, Bytes* out = nullptr) {
  auto a = open_bytes(archive);
  if (!a) return a.error();
  auto e = zipread::open_zip_entry(*a, index);
  if (!e) return e.error();
  BytesOutput sink;
  auto s = zipread::copy_zip_entry(*e, sink);
  if (out) *out = std::move(sink.bytes);
  if (!s) return s.error();
  return std::nullopt;
}

// The error of opening the archive; empty when it opens.
inline std::string open_error(const Bytes& zip) {
  auto a = open_bytes(zip);
  return a ? "" : a.error();
}

// Every entry's name and content, in directory order, or the first error.
struct Extraction {
  std::vector<std::pair<std::string, Bytes>> entries;
  std::optional<std::string> error;
};

inline Extraction extract_all(const Bytes& archive) {
  Extraction x;
  auto a = open_bytes(archive);
  if (!a) {
    x.error = a.error();
    return x;
  }
  for (std::size_t i = 0; i < zipread::zip_entry_count(*a); ++i) {
    auto e = zipread::open_zip_entry(*a, i);
    if (!e) {
      x.error = e.error();
      return x;
    }
    BytesOutput sink;
    auto s = zipread::copy_zip_entry(*e, sink);
    x.entries.emplace_back(zipread::zip_entry_name(*e), std::move(sink.bytes));
    if (!s) {
      x.error = s.error();
      return x;
    }
  }
  return x;
}

inline void patch16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  patch16(b, at, static_cast<std::uint16_t>(v));
  patch16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

inline Bytes read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ziptest
