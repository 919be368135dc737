// Decoders by compression method number.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"
#include "zip/decoder.h"

namespace zipread {

// The methods the reader decodes: 0, 8, 9, 12, 14, 93, 95, 98.
bool is_supported_method(std::uint16_t method);

// Decoder state that one archive's entries hand on to each other, so that an
// archive of many small entries does not set up a decoder from nothing for
// each. Must outlive the decoders made with it.
class DecoderCache {
 public:
  DecoderCache();
  ~DecoderCache();
  DecoderCache(const DecoderCache&) = delete;
  DecoderCache& operator=(const DecoderCache&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct DecoderParams {
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  bool lzma_end_marker = false;  // general-purpose flag bit 1 on an LZMA entry
};

// The CRC-32 of the zip format, continued from `crc` (0 to start) over `data`.
std::uint32_t update_crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

// Sets up the decoder of a supported method over `source`.
platform::Result<std::unique_ptr<Decoder>> make_method_decoder(const DecoderParams& params, ByteSource& source,
                                                                 DecoderCache& cache);

// Method 9 or 98, whose decoders are our own.
std::unique_ptr<Decoder> make_own_method_decoder(const DecoderParams& params, ByteSource& source);

}  // namespace zipread
