// The streaming interface between the entry reader and the decoders of the
// methods that no packaged library decodes (Deflate64, PPMd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"

namespace zipread {

// Pulls an entry's compressed bytes; 0 at the end of its compressed data.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual platform::Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
};

// Produces decompressed bytes; 0 once the stream has ended. A corrupt stream
// fails with the decoder's own text.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual platform::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// Deflate64 (method 9): inflate with a 64 KiB window, length code 285 with 16
// extra bits, distance codes 30 and 31.
std::unique_ptr<Decoder> make_deflate64_decoder(ByteSource& source);

// PPMd version I revision 1 (method 98) in the zip form: two parameter bytes
// (order, memory size, restoration method), then the range-coded data; ends
// after `uncompressed_size` bytes or at the stream's end mark.
std::unique_ptr<Decoder> make_ppmd_decoder(ByteSource& source, std::uint64_t uncompressed_size);

}  // namespace zipread
