// SHA-256 through OpenSSL's libcrypto.
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace platform {

Result<std::string> sha256_hex(std::span<const std::uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest takes the whole range in one call; OpenSSL feeds it to the
  // hash block by block, so size is no concern here.
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return Err{"SHA-256 digest could not be computed"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned int i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace platform
