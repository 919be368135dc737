// libFuzzer target with an oracle: the input chooses a writer (zlib with its
// level, strategy, window and memory level; libbz2; liblzma in the zip LZMA and
// the XZ form; libzstd; or stored) and an entry size, and gives the bytes that
// fill the entry. The entry is compressed, put into an archive, and read back
// through the reader, which must return exactly the bytes that went in.
// Built and run by ./run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include "tests/zip/reader_helpers.h"

namespace {

using ziptest::Bytes;

// zlib's raw deflate with every parameter that changes the stream's shape.
Bytes deflate_with(const Bytes& in, int level, int window_bits, int mem_level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy) != Z_OK) __builtin_trap();
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes bzip2_with(const Bytes& in, int block_size, int work_factor) {
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  Bytes out(size);
  char none = 0;
  char* src = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, src, static_cast<unsigned>(in.size()),
                               block_size, 0, work_factor) != BZ_OK) {
    __builtin_trap();
  }
  out.resize(size);
  return out;
}

// Reads parameter bytes off the front of the input.
class Params {
 public:
  Params(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::span<const std::uint8_t> rest() const { return {data_ + at_, size_ - at_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Params p(data, size);
  const unsigned writer = p.byte() % 6;
  const unsigned a = p.byte(), b = p.byte(), c = p.byte(), d = p.byte();
  // A recorded size beyond the content takes the decoders that stream large
  // entries; the copy must then report the size after all the bytes.
  bool overstated = p.byte() & 1;
  // Up to 256 KiB, filled by repeating the rest of the input (zeros when there
  // is none), so that small inputs reach every buffer edge.
  const std::size_t entry_size = (p.byte() | p.byte() << 8 | (p.byte() & 0x03) << 16);
  const auto fill = p.rest();
  Bytes content(entry_size);
  for (std::size_t i = 0; i < entry_size && !fill.empty(); ++i) content[i] = fill[i % fill.size()];

  ziptest::EntrySpec e{.name = "entry", .content = content};
  switch (writer) {
    case 0:
      e.method = 8;
      e.data = deflate_with(content, static_cast<int>(a % 10), 9 + static_cast<int>(b % 7), 1 + static_cast<int>(c % 9),
                            static_cast<int>(d % 5));
      break;
    case 1:
      e.method = 12;
      e.data = bzip2_with(content, 1 + static_cast<int>(a % 9), static_cast<int>(b % 251));
      break;
    case 2:
      e.method = 14;
      e.lzma_end_marker = b & 1;
      e.data = ziptest::zip_lzma(content, e.lzma_end_marker, a % 10 | (c & 1 ? LZMA_PRESET_EXTREME : 0));
      break;
    case 3:
      e.method = 95;
      e.data = ziptest::xz(content, a % 10);
      break;
    case 4:
      e.method = 93;
      e.data = ziptest::zstd(content, static_cast<int>(a % 23) - 3);
      break;
    default:
      break;  // stored
  }
  // LZMA without an end marker ends where the recorded size says.
  if (e.method == 14 && !e.lzma_end_marker) overstated = false;
  if (overstated) e.uncompressed_size = content.size() + (std::uint64_t{8} << 20);
  const Bytes zip = ziptest::write_zip({.entries = {e}});
  Bytes out;
  const auto error = ziptest::extract_error(zip, 0, &out);
  const bool expected = overstated ? error == "invalid Zip archive: Entry size does not match its recorded size" : !error;
  if (!expected) {
    std::fprintf(stderr, "writer %u, %zu bytes: %s\n", writer, entry_size, error.value_or("no error").c_str());
    __builtin_trap();
  }
  if (out != content) {
    std::fprintf(stderr, "writer %u, %zu bytes: %zu bytes came back, not the same\n", writer, entry_size, out.size());
    __builtin_trap();
  }
  return 0;
}
