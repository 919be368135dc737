// Builds small zip archives in memory for the install tests: stored and
// deflate entries, with the option of recording a wrong CRC-32 so that the
// check at an entry's end has something to catch.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testzip {

enum class Method : std::uint16_t { stored = 0, deflate = 8 };

struct Entry {
  std::string name;
  std::string data;
  Method method = Method::deflate;
  bool wrong_crc = false;
};

inline Entry folder(std::string name) { return Entry{std::move(name), "", Method::stored}; }

namespace detail {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
inline void put(std::vector<std::uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// The part of a local and a central header they share, from "version needed".
inline void common_fields(std::vector<std::uint8_t>& out, const Entry& e, std::uint32_t crc, std::size_t packed) {
  put16(out, 20);      // version needed
  put16(out, 0x0800);  // names in UTF-8
  put16(out, static_cast<std::uint16_t>(e.method));
  put16(out, 0);       // time 00:00
  put16(out, 0x0021);  // date 1980-01-01
  put32(out, crc);
  put32(out, static_cast<std::uint32_t>(packed));
  put32(out, static_cast<std::uint32_t>(e.data.size()));
  put16(out, static_cast<std::uint32_t>(e.name.size()));
  put16(out, 0);  // extra field length
}

}  // namespace detail

inline std::vector<std::uint8_t> make_zip(const std::vector<Entry>& entries) {
  using namespace detail;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> central;
  for (const Entry& e : entries) {
    const std::string packed = e.method == Method::deflate ? raw_deflate(e.data) : e.data;
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.wrong_crc) crc ^= 0x5a5a5a5a;
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    common_fields(out, e, crc, packed.size());
    put(out, e.name);
    put(out, packed);

    put32(central, 0x02014b50);
    put16(central, 20);  // version made by
    common_fields(central, e, crc, packed.size());
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    put(central, e.name);
  }
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

}  // namespace testzip
