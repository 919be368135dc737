// The library-backed decoders. Each pulls the entry's compressed bytes through
// its own input buffer, larger than the 8 KiB output chunks, so that a file
// read serves many decoder calls.
#include "zip/methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "zip/errors.h"

namespace zipread {
namespace {

using platform::Result;
using platform::Status;

constexpr std::size_t kInputBuffer = 64 * 1024;
constexpr std::size_t kLzmaPropsSize = 5;  // lc/lp/pb byte, dictionary size
// The dictionary size comes from the archive; liblzma allocates it whole. No
// sound archive needs more than this (xz -9 and 7-Zip's ultra level use
// 64 MiB); a lying one gets LZMA_MEMLIMIT_ERROR instead of the memory.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{1} << 30;

// Compressed bytes pulled from the source in large reads.
class InputBuffer {
 public:
  explicit InputBuffer(ByteSource& source) : source_(source), data_(kInputBuffer) {}

  // Replaces the buffer's content with the next bytes of the source; leaves
  // it empty at the source's end.
  Status refill() {
    auto n = source_.read(data_);
    if (!n) return Err{n.error()};
    size_ = *n;
    at_end_ = size_ == 0;
    return {};
  }
  // The source has nothing more: the last refill brought no bytes.
  bool at_end() const { return at_end_; }
  std::uint8_t* data() { return data_.data(); }
  std::size_t size() const { return size_; }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> data_;
  std::size_t size_ = 0;
  bool at_end_ = false;
};


// The loop shared by the zlib-style stream interfaces (zlib, libbz2,
// liblzma): feed input until some output appears or the stream ends. `step`
// runs the library once and says whether the stream has ended. A library may
// hold output back when the room runs out, with all of its input consumed, so
// an empty input proves nothing by itself: the stream is cut short only when
// the source is exhausted and a call without input brings no output either.
template <class Stream, class Step>
Result<std::size_t> pump(Stream& s, InputBuffer& in, std::span<std::uint8_t> out, bool& ended, Step step) {
  if (ended || out.empty()) return std::size_t{0};
  using Avail = decltype(s.avail_out);
  s.next_out = reinterpret_cast<decltype(s.next_out)>(out.data());
  s.avail_out = static_cast<Avail>(std::min<std::size_t>(out.size(), std::numeric_limits<Avail>::max()));
  const Avail room = s.avail_out;
  for (;;) {
    if (s.avail_in == 0 && !in.at_end()) {
      if (auto r = in.refill(); !r) return Err{r.error()};
      s.next_in = reinterpret_cast<decltype(s.next_in)>(in.data());
      s.avail_in = static_cast<decltype(s.avail_in)>(in.size());
    }
    auto end = step();
    if (!end) return Err{end.error()};
    if (*end) {
      ended = true;
      break;
    }
    if (s.avail_out != room) break;
    if (s.avail_in == 0 && in.at_end()) return Err{kTruncatedStream};
  }
  return std::size_t{room - s.avail_out};
}

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(ByteSource& source) : source_(source) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override { return source_.read(out); }

 private:
  ByteSource& source_;
};

class InflateDecoder final : public Decoder {
 public:
  explicit InflateDecoder(ByteSource& source) : in_(source) {}
  ~InflateDecoder() override {
    if (initialised_) inflateEnd(&z_);
  }

  Status init() {
    const int ret = inflateInit2(&z_, -MAX_WBITS);  // raw deflate: no zlib header
    if (ret != Z_OK) return Err{z_.msg ? z_.msg : zError(ret)};
    initialised_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // The input buffer is at most 64 KiB, so it always fits zlib's counts.
    return pump(z_, in_, out, ended_, [this]() -> Result<bool> {
      const int ret = inflate(&z_, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) return true;
      if (ret == Z_OK || (ret == Z_BUF_ERROR && z_.avail_in == 0)) return false;
      return Err{z_.msg ? z_.msg : zError(ret)};
    });
  }

 private:
  InputBuffer in_;
  z_stream z_{};
  bool initialised_ = false;
  bool ended_ = false;
};

}  // namespace

struct DecoderCache::State {
  // A Zstandard context is large; one per archive is enough.
  ZSTD_DStream* zstd = nullptr;
  libdeflate_decompressor* deflate = nullptr;
  // The whole-entry buffers, kept for the next entry.
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> decompressed;
};

DecoderCache::DecoderCache() : state_(std::make_unique<State>()) {}
DecoderCache::~DecoderCache() {
  ZSTD_freeDStream(state_->zstd);
  libdeflate_free_decompressor(state_->deflate);
}

namespace {

// Entries up to this size, compressed and decompressed, are inflated in one
// call by libdeflate, some three times as fast as zlib's stream; both buffers
// together stay well below the 32 MiB that extraction may add to the
// archive's own size. Larger entries stream through zlib.
constexpr std::uint64_t kWholeEntryLimit = 4u << 20;

// Compressed bytes held in memory, for the stream decoder to start over on.
class HeldSource final : public ByteSource {
 public:
  explicit HeldSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    if (n == 0) return n;
    std::memcpy(buffer.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads the whole entry, inflates it at once and hands it out in pieces. A
// stream that libdeflate does not decode to the end within the recorded size
// (corrupt, or longer than recorded) is decoded again by zlib's stream, so
// that such an entry gives the bytes and the text that it always gave.
class WholeInflateDecoder final : public Decoder {
 public:
  WholeInflateDecoder(ByteSource& source, const DecoderParams& p, DecoderCache& cache)
      : source_(source), params_(p), cache_(cache.state()) {}

  Status init() {
    if (cache_.deflate == nullptr) cache_.deflate = libdeflate_alloc_decompressor();
    if (cache_.deflate == nullptr) return Err{zError(Z_MEM_ERROR)};
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (fallback_) return fallback_->read(out);
    if (!decoded_) {
      if (auto s = decode(); !s) return Err{s.error()};
      if (fallback_) return fallback_->read(out);
    }
    const std::size_t n = std::min(out.size(), size_ - delivered_);
    if (n == 0) return n;  // an empty entry has no buffer at all
    std::memcpy(out.data(), cache_.decompressed.data() + delivered_, n);
    delivered_ += n;
    return n;
  }

 private:
  Status decode() {
    decoded_ = true;
    auto& in = cache_.compressed;
    in.resize(static_cast<std::size_t>(params_.compressed_size));
    std::size_t got = 0;
    while (got < in.size()) {
      auto n = source_.read(std::span(in).subspan(got));
      if (!n) return Err{n.error()};
      if (*n == 0) break;
      got += *n;
    }
    auto& out = cache_.decompressed;
    if (out.size() < params_.uncompressed_size) out.resize(static_cast<std::size_t>(params_.uncompressed_size));
    std::size_t used_in = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        cache_.deflate, in.data(), got, out.data(), static_cast<std::size_t>(params_.uncompressed_size), &used_in, &size_);
    // A stream that ends short of the recorded size is handed out as it
    // is; the copy then reports the size.
    if (r == LIBDEFLATE_SUCCESS) return {};
    held_ = std::make_unique<HeldSource>(std::span<const std::uint8_t>(in.data(), got));
    auto inflate = std::make_unique<InflateDecoder>(*held_);
    if (auto s = inflate->init(); !s) return s;
    fallback_ = std::move(inflate);
    return {};
  }

  ByteSource& source_;
  DecoderParams params_;
  DecoderCache::State& cache_;
  bool decoded_ = false;
  std::size_t size_ = 0;
  std::size_t delivered_ = 0;
  std::unique_ptr<HeldSource> held_;
  std::unique_ptr<Decoder> fallback_;
};

bool whole_entry_fits(const DecoderParams& p) {
  return p.compressed_size <= kWholeEntryLimit && p.uncompressed_size <= kWholeEntryLimit;
}

const char* bzip2_error_name(int ret) {
  switch (ret) {
    case BZ_SEQUENCE_ERROR: return "BZ_SEQUENCE_ERROR";
    case BZ_PARAM_ERROR: return "BZ_PARAM_ERROR";
    case BZ_MEM_ERROR: return "BZ_MEM_ERROR";
    case BZ_DATA_ERROR: return "BZ_DATA_ERROR";
    case BZ_DATA_ERROR_MAGIC: return "BZ_DATA_ERROR_MAGIC";
    case BZ_CONFIG_ERROR: return "BZ_CONFIG_ERROR";
    default: return "BZ_UNEXPECTED_ERROR";
  }
}

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(ByteSource& source) : in_(source) {}
  ~Bzip2Decoder() override {
    if (initialised_) BZ2_bzDecompressEnd(&s_);
  }

  Status init() {
    const int ret = BZ2_bzDecompressInit(&s_, 0, 0);
    if (ret != BZ_OK) return Err{bzip2_error_name(ret)};
    initialised_ = true;
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    return pump(s_, in_, out, ended_, [this]() -> Result<bool> {
      const int ret = BZ2_bzDecompress(&s_);
      if (ret == BZ_STREAM_END) return true;
      if (ret == BZ_OK) return false;
      return Err{bzip2_error_name(ret)};
    });
  }

 private:
  InputBuffer in_;
  bz_stream s_{};
  bool initialised_ = false;
  bool ended_ = false;
};

const char* lzma_error_name(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "LZMA_MEM_ERROR";
    case LZMA_MEMLIMIT_ERROR: return "LZMA_MEMLIMIT_ERROR";
    case LZMA_FORMAT_ERROR: return "LZMA_FORMAT_ERROR";
    case LZMA_OPTIONS_ERROR: return "LZMA_OPTIONS_ERROR";
    case LZMA_DATA_ERROR: return "LZMA_DATA_ERROR";
    case LZMA_BUF_ERROR: return "LZMA_BUF_ERROR";
    case LZMA_PROG_ERROR: return "LZMA_PROG_ERROR";
    case LZMA_UNSUPPORTED_CHECK: return "LZMA_UNSUPPORTED_CHECK";
    default: return "LZMA_UNEXPECTED_ERROR";
  }
}

// Method 14 (LZMA in the zip form) and 95 (an XZ stream).
class LzmaDecoder final : public Decoder {
 public:
  LzmaDecoder(ByteSource& source, bool zip_lzma, std::uint64_t size, bool end_marker)
      : in_(source), zip_lzma_(zip_lzma), size_(size), end_marker_(end_marker) {}
  ~LzmaDecoder() override { lzma_end(&s_); }

  Status init() {
    // The LZMA form starts with its own little header, read on the first call.
    if (zip_lzma_) return {};
    const lzma_ret ret = lzma_stream_decoder(&s_, kLzmaMemoryLimit, 0);
    if (ret != LZMA_OK) return Err{lzma_error_name(ret)};
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (zip_lzma_ && !header_done_ && !ended_) {
      if (auto s = start_zip_lzma(); !s) return Err{s.error()};
    }
    return pump(s_, in_, out, ended_, [this]() -> Result<bool> {
      const lzma_ret ret = lzma_code(&s_, LZMA_RUN);
      if (ret == LZMA_STREAM_END) return true;
      // LZMA_BUF_ERROR only says that a call without input made no progress;
      // the loop tells a cut stream from that.
      if (ret == LZMA_OK || (ret == LZMA_BUF_ERROR && s_.avail_in == 0)) return false;
      return Err{lzma_error_name(ret)};
    });
  }

 private:
  // Takes exactly `n` bytes from the input.
  Status take(std::uint8_t* dst, std::size_t n) {
    while (n > 0) {
      if (s_.avail_in == 0) {
        if (auto s = in_.refill(); !s) return Err{s.error()};
        if (in_.size() == 0) return Err{kTruncatedStream};
        s_.next_in = in_.data();
        s_.avail_in = in_.size();
      }
      const std::size_t k = std::min(n, s_.avail_in);
      std::memcpy(dst, s_.next_in, k);
      s_.next_in += k;
      s_.avail_in -= k;
      dst += k;
      n -= k;
    }
    return {};
  }

  // The zip form: version (2 bytes), properties size (2), properties (5).
  // liblzma reads the .lzma form instead, whose header is the same 5
  // property bytes and the 8-byte uncompressed size (all ones: "ends at the
  // end marker"), so that header is made up and fed first.
  Status start_zip_lzma() {
    std::array<std::uint8_t, 4> head{};
    if (auto s = take(head.data(), head.size()); !s) return s;
    if ((head[2] | head[3] << 8) != kLzmaPropsSize) return Err{lzma_error_name(LZMA_OPTIONS_ERROR)};
    std::array<std::uint8_t, 13> alone{};
    if (auto s = take(alone.data(), kLzmaPropsSize); !s) return s;
    // Back references never reach before the start of the output, so a
    // dictionary larger than the whole entry is never needed.
    std::uint32_t dict = static_cast<std::uint32_t>(alone[1] | alone[2] << 8 | alone[3] << 16) |
                         static_cast<std::uint32_t>(alone[4]) << 24;
    if (size_ < dict) dict = static_cast<std::uint32_t>(std::max<std::uint64_t>(size_, 4096));
    for (int i = 0; i < 4; ++i) alone[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
    const std::uint64_t size = end_marker_ ? UINT64_MAX : size_;
    for (int i = 0; i < 8; ++i) alone[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));

    lzma_ret ret = lzma_alone_decoder(&s_, kLzmaMemoryLimit);
    if (ret != LZMA_OK) return Err{lzma_error_name(ret)};
    const std::uint8_t* rest = s_.next_in;
    const std::size_t rest_size = s_.avail_in;
    // The decoder reads nothing while it has no room for output; with only
    // the header as input it writes nothing into that room.
    std::uint8_t room = 0;
    s_.next_in = alone.data();
    s_.avail_in = alone.size();
    s_.next_out = &room;
    s_.avail_out = 1;
    while (s_.avail_in > 0) {
      ret = lzma_code(&s_, LZMA_RUN);
      if (ret != LZMA_OK) return Err{lzma_error_name(ret)};
    }
    s_.next_in = rest;
    s_.avail_in = rest_size;
    header_done_ = true;
    return {};
  }

  InputBuffer in_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool zip_lzma_;
  std::uint64_t size_;
  bool end_marker_;
  bool header_done_ = false;
  bool ended_ = false;
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder(ByteSource& source, DecoderCache& cache) : in_(source), cache_(cache.state()) {}
  ~ZstdDecoder() override {
    if (cache_.zstd == nullptr) {
      cache_.zstd = ds_;
    } else {
      ZSTD_freeDStream(ds_);
    }
  }

  Status init() {
    ds_ = std::exchange(cache_.zstd, nullptr);
    if (ds_ == nullptr) ds_ = ZSTD_createDStream();
    if (ds_ == nullptr || ZSTD_isError(ZSTD_DCtx_reset(ds_, ZSTD_reset_session_only))) return Err{kIoError};
    return {};
  }

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (ended_ || out.empty()) return std::size_t{0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    for (;;) {
      const std::size_t consumed_before = ib_.pos;
      const std::size_t ret = ZSTD_decompressStream(ds_, &ob, &ib_);
      if (ZSTD_isError(ret)) return Err{ZSTD_getErrorName(ret)};
      // A call without new input after a finished frame says nothing about
      // the stream: it only hints at the next frame's header.
      if (ret == 0) {
        frame_done_ = true;
      } else if (ib_.pos != consumed_before) {
        frame_done_ = false;
      }
      if (ob.pos > 0) return ob.pos;
      if (ib_.pos < ib_.size) continue;
      if (auto s = in_.refill(); !s) return Err{s.error()};
      ib_ = {in_.data(), in_.size(), 0};
      if (in_.size() == 0) {
        // Several frames may follow each other; the data may end only
        // between two of them.
        if (!frame_done_) return Err{kTruncatedStream};
        ended_ = true;
        return std::size_t{0};
      }
    }
  }

 private:
  InputBuffer in_;
  DecoderCache::State& cache_;
  ZSTD_DStream* ds_ = nullptr;
  ZSTD_inBuffer ib_{nullptr, 0, 0};
  bool frame_done_ = false;
  bool ended_ = false;
};

template <class D, class... Args>
Result<std::unique_ptr<Decoder>> make_initialised(Args&&... args) {
  auto d = std::make_unique<D>(std::forward<Args>(args)...);
  if (auto s = d->init(); !s) return Err{s.error()};
  return std::unique_ptr<Decoder>(std::move(d));
}

}  // namespace

std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case 0: case 8: case 9: case 12: case 14: case 93: case 95: case 98:
      return true;
    default:
      return false;
  }
}

Result<std::unique_ptr<Decoder>> make_method_decoder(const DecoderParams& p, ByteSource& source, DecoderCache& cache) {
  switch (p.method) {
    case 0: return std::unique_ptr<Decoder>(std::make_unique<StoredDecoder>(source));
    case 8:
      if (whole_entry_fits(p)) return make_initialised<WholeInflateDecoder>(source, p, cache);
      return make_initialised<InflateDecoder>(source);
    case 12: return make_initialised<Bzip2Decoder>(source);
    case 14: return make_initialised<LzmaDecoder>(source, true, p.uncompressed_size, p.lzma_end_marker);
    case 93: return make_initialised<ZstdDecoder>(source, cache);
    case 95: return make_initialised<LzmaDecoder>(source, false, p.uncompressed_size, false);
    case 9:
    case 98:
      return make_own_method_decoder(p, source);
    default:
      return unsupported_archive("Compression method not supported");
  }
}

}  // namespace zipread
