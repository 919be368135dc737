// Running the reader over bytes in memory, for the reader's tests.
#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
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

inline Bytes read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ziptest
