// Deflate64 and PPMd have no packaged library; their decoders are ours.
#include "zip/methods.h"

namespace zipread {

std::unique_ptr<Decoder> make_own_method_decoder(const DecoderParams& params, ByteSource& source) {
  if (params.method == 9) return make_deflate64_decoder(source);
  return make_ppmd_decoder(source, params.uncompressed_size);
}

}  // namespace zipread
