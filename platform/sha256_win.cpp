// SHA-256 through the system's cryptography provider (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/sha256.h"

namespace platform {

Result<std::string> sha256_hex(std::span<const std::uint8_t> data) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return Err{"SHA-256 digest could not be computed"};
  }
  // The hash object lives in memory the provider allocates itself; the span
  // is fed in pieces a ULONG can count.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return Err{"SHA-256 digest could not be computed"};
  }
  bool ok = true;
  while (ok && !data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(piece), 0));
    data = data.subspan(piece);
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return Err{"SHA-256 digest could not be computed"};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (unsigned i = 0; i < 32; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace platform
