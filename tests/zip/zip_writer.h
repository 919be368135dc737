// A small zip writer for tests, fuzz seeds and the benchmark: it compresses
// with the same libraries the reader decodes with, and lets a test bend any
// field of the records it writes so that broken archives are easy to make.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ziptest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A fast generator of test content, the same for every seed on every run.
class XorShift {
 public:
  explicit XorShift(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t operator()() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }

 private:
  std::uint64_t x_;
};

inline Bytes raw_deflate(const Bytes& in, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<std::uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline Bytes bzip2(const Bytes& in) {
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  Bytes out(size);
  char none = 0;  // libbz2 refuses a null source even for no bytes
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                               static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2");
  }
  out.resize(size);
  return out;
}

inline Bytes zstd(const Bytes& in, int level = 3) {
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline Bytes xz(const Bytes& in, std::uint32_t preset = 6) {
  Bytes out(lzma_stream_buffer_bound(in.size()));
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) !=
      LZMA_OK) {
    throw std::runtime_error("xz");
  }
  out.resize(pos);
  return out;
}

// LZMA in the zip form: version 2 bytes, properties size 2 bytes, the five
// property bytes, then raw LZMA1 data, with an end marker when `end_marker`.
inline Bytes zip_lzma(const Bytes& in, bool end_marker, std::uint32_t preset = 6) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, preset);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (!end_marker) filters[0].id = LZMA_FILTER_LZMA1EXT;
  if (!end_marker) {
    // LZMA1EXT writes no end marker once it has been told the size.
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<std::uint32_t>(in.size());
    opt.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(in.size()) >> 32);
  }
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, &filters[0]);
  Bytes out(9 + in.size() + in.size() / 2 + 4096);
  out[0] = 9;
  out[1] = 20;
  out[2] = static_cast<std::uint8_t>(props_size);
  out[3] = 0;
  if (lzma_properties_encode(&filters[0], out.data() + 4) != LZMA_OK) throw std::runtime_error("lzma props");
  std::size_t pos = 4 + props_size;
  if (lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma");
  }
  out.resize(pos);
  return out;
}

inline std::uint32_t crc_of(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

// One entry: its content and how it is stored, and every record field a
// test may want to bend.
struct EntrySpec {
  std::string name{};
  Bytes content{};
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  bool lzma_end_marker = true;
  std::optional<Bytes> data{};  // stored bytes instead of compressing `content`
  std::optional<std::uint32_t> crc{};
  std::optional<std::uint64_t> compressed_size{};
  std::optional<std::uint64_t> uncompressed_size{};
  std::optional<std::uint64_t> header_offset{};  // in the central record
  std::optional<std::uint32_t> local_signature{};
  Bytes central_extra{};
  bool zip64 = false;  // sizes and offset through a ZIP64 extra field
};

inline void put16(Bytes& b, std::uint64_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& b, std::uint64_t v) {
  put16(b, v & 0xFFFF);
  put16(b, (v >> 16) & 0xFFFF);
}
inline void put64(Bytes& b, std::uint64_t v) {
  put32(b, v & 0xFFFFFFFF);
  put32(b, v >> 32);
}

inline Bytes compress_for(const EntrySpec& e) {
  if (e.data) return *e.data;
  switch (e.method) {
    case 0: return e.content;
    case 8: return raw_deflate(e.content);
    case 12: return bzip2(e.content);
    case 14: return zip_lzma(e.content, e.lzma_end_marker);
    case 93: return zstd(e.content);
    case 95: return xz(e.content);
    default: return e.content;
  }
}

struct ArchiveSpec {
  std::vector<EntrySpec> entries{};
  bool zip64_end = false;  // write the ZIP64 end record and locator
  std::optional<std::uint64_t> entry_count{};  // in the end records
  std::optional<std::uint64_t> directory_size{};
  std::optional<std::uint64_t> directory_offset{};
  std::string comment{};
};

inline Bytes write_zip(const ArchiveSpec& spec) {
  Bytes out;
  Bytes cd;
  for (const auto& e : spec.entries) {
    const Bytes data = compress_for(e);
    const std::uint32_t crc = e.crc.value_or(crc_of(e.content));
    const std::uint64_t csize = e.compressed_size.value_or(data.size());
    const std::uint64_t usize = e.uncompressed_size.value_or(e.content.size());
    const std::uint64_t offset = out.size();
    const std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (e.method == 14 && e.lzma_end_marker ? 2 : 0));

    put32(out, e.local_signature.value_or(0x04034b50));
    put16(out, e.zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, e.method);
    put32(out, 0);  // time and date
    put32(out, crc);
    put32(out, e.zip64 ? 0xFFFFFFFF : csize);
    put32(out, e.zip64 ? 0xFFFFFFFF : usize);
    put16(out, e.name.size());
    put16(out, 0);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), data.begin(), data.end());

    Bytes extra;
    if (e.zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, csize);
      put64(extra, e.header_offset.value_or(offset));
    }
    extra.insert(extra.end(), e.central_extra.begin(), e.central_extra.end());
    put32(cd, 0x02014b50);
    put16(cd, 20);
    put16(cd, e.zip64 ? 45 : 20);
    put16(cd, flags);
    put16(cd, e.method);
    put32(cd, 0);
    put32(cd, crc);
    put32(cd, e.zip64 ? 0xFFFFFFFF : csize);
    put32(cd, e.zip64 ? 0xFFFFFFFF : usize);
    put16(cd, e.name.size());
    put16(cd, extra.size());
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, e.zip64 ? 0xFFFFFFFF : e.header_offset.value_or(offset));
    cd.insert(cd.end(), e.name.begin(), e.name.end());
    cd.insert(cd.end(), extra.begin(), extra.end());
  }
  const std::uint64_t cd_offset = spec.directory_offset.value_or(out.size());
  const std::uint64_t cd_size = spec.directory_size.value_or(cd.size());
  const std::uint64_t count = spec.entry_count.value_or(spec.entries.size());
  out.insert(out.end(), cd.begin(), cd.end());
  if (spec.zip64_end) {
    const std::uint64_t z64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, cd_size);
    put64(out, cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, spec.zip64_end ? 0xFFFF : count);
  put16(out, spec.zip64_end ? 0xFFFF : count);
  put32(out, spec.zip64_end ? 0xFFFFFFFF : cd_size);
  put32(out, spec.zip64_end ? 0xFFFFFFFF : cd_offset);
  put16(out, spec.comment.size());
  out.insert(out.end(), spec.comment.begin(), spec.comment.end());
  return out;
}

}  // namespace ziptest
