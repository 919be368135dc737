// Zip method 98: PPMd variant I revision 1. The entry's data begins with a
// little-endian 16-bit parameter word (bits 0-3: order - 1, bits 4-11: model
// memory in MiB - 1, bits 12-15: what to do when the memory is full), then
// the range-coded symbols. The entry's uncompressed size says where the data
// ends; the encoder's end mark after it is not read.
#include <algorithm>
#include <string>

#include "zip/decoder.h"
#include "zip/ppmd_model.h"

namespace zipread {
namespace {

using platform::Err;
using platform::Result;

class PpmdDecoder final : public Decoder {
 public:
  PpmdDecoder(ByteSource& source, std::uint64_t uncompressed_size)
      : input_(source), remaining_(uncompressed_size) {}

  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (!error_.empty()) return Err{error_};
    if (remaining_ == 0 || out.empty()) return std::size_t{0};
    if (!started_ && !start()) return Err{error_};

    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    std::size_t produced = 0;
    while (produced < want) {
      const int symbol = model_.decode_symbol();
      if (!input_.error().empty()) {
        error_ = input_.error();
        break;
      }
      if (input_.overrun()) {
        error_ = "unexpected end of stream";
        break;
      }
      if (symbol < 0) {
        error_ = symbol == ppmd::kEndMark ? "unexpected end of PPMd stream" : "invalid PPMd data";
        break;
      }
      out[produced++] = static_cast<std::uint8_t>(symbol);
    }
    remaining_ -= produced;
    // Bytes decoded before a fault go out first; the fault comes next call.
    if (produced == 0 && !error_.empty()) return Err{error_};
    return produced;
  }

 private:
  bool start() {
    started_ = true;
    const unsigned low = input_.next();
    const unsigned high = input_.next();
    if (!input_.error().empty()) return fail(input_.error());
    if (input_.overrun()) return fail("unexpected end of stream");
    const unsigned params = low | (high << 8);
    const unsigned order = (params & 0x0F) + 1;
    const std::uint32_t memory_mib = ((params >> 4) & 0xFF) + 1;
    const unsigned restore = params >> 12;
    // Order 1 cannot be encoded in this model; restoration method 2 (freeze)
    // is reserved in zip.
    if (order < ppmd::kMinOrder || restore > 1) return fail("unsupported PPMd parameters");
    // 8 bits of MiB - 1 allow at most 256 MiB, which is the model's limit.
    if (!model_.allocate(memory_mib << 20)) return fail("cannot allocate PPMd model memory");
    const bool ok = model_.start(input_, order, static_cast<ppmd::Restore>(restore));
    if (!input_.error().empty()) return fail(input_.error());
    if (input_.overrun()) return fail("unexpected end of stream");
    if (!ok) return fail("invalid PPMd data");
    return true;
  }

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  ppmd::Input input_;
  ppmd::Model model_;
  std::uint64_t remaining_;
  bool started_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Decoder> make_ppmd_decoder(ByteSource& source, std::uint64_t uncompressed_size) {
  return std::make_unique<PpmdDecoder>(source, uncompressed_size);
}

}  // namespace zipread
