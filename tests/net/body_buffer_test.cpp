/*
 * Checks net::BodyBuffer, which collects a response body up to a byte limit given at construction.
 * start() begins a response, optionally with an announced length, and refuses a length over the
 * limit. append() adds pieces but refuses any piece that would pass the limit, keeping none of it.
 * take() returns the collected bytes, and a later start() drops what an earlier response left.
 * body_too_large_text names a limit in the largest unit that divides it evenly.
 */
#include "net/body_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Each byte depends on its position, so a lost or misplaced byte changes the result. `from`
// continues the sequence, so pattern(kMiB - 1) followed by pattern(1, kMiB - 1) equals
// pattern(kMiB).
std::vector<std::uint8_t> pattern(std::size_t size, std::size_t from = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) * 7 + (from + i) / 251);
  return bytes;
}

// The body comes back whole, and in a buffer no larger than itself (or than
// the first 64 KiB block, for a small body of unknown length), whether its
// length was announced or not and however it arrived.
TEST(BodyBuffer, HoldsTheBodyInOneBufferOfItsOwnSize) {
  const struct {
    const char* what;
    std::optional<std::uint64_t> announced;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"announced", 3 * kMiB + 5, 3 * kMiB + 5, 16384},
      {"not announced, small", std::nullopt, 1000, 7},
      {"not announced, in many blocks", std::nullopt, 150 * kMiB + 3, 1 << 20},
      {"not announced, odd pieces", std::nullopt, 5 * kMiB + 1, 65537},
      {"announced as nothing", 0, 0, 1},
  };
  for (const auto& c : cases) {
    // The 200 MiB limit is above every case's size, the 150 MiB one included, so no append may be
    // refused.
    net::BodyBuffer body(200 * kMiB);
    ASSERT_TRUE(body.start(c.announced)) << c.what;
    const std::vector<std::uint8_t> sent = pattern(c.size);
    // Feeds the body in slices of `piece` bytes with a shorter last slice. For example, 1000 bytes
    // in pieces of 7 give 142 full slices and a final 6-byte one.
    for (std::size_t at = 0; at < sent.size(); at += c.piece) {
      const std::size_t n = std::min(c.piece, sent.size() - at);
      ASSERT_TRUE(body.append({sent.data() + at, n})) << c.what << " at " << at;
    }
    const std::vector<std::uint8_t> got = body.take();
    EXPECT_TRUE(got == sent) << c.what;
    EXPECT_LE(got.capacity(), std::max<std::size_t>(got.size(), 64 << 10)) << c.what;
  }
}

TEST(BodyBuffer, TakesUpToTheLimitAndNotAByteMore) {
  net::BodyBuffer body(kMiB);
  // Announcing kMiB + 1 is refused, while exactly kMiB is accepted.
  EXPECT_FALSE(body.start(kMiB + 1)) << "announced over the limit";
  ASSERT_TRUE(body.start(kMiB)) << "announced at the limit";
  ASSERT_TRUE(body.start(std::nullopt));
  ASSERT_TRUE(body.append(pattern(kMiB - 1)));
  // kMiB - 1 bytes are held, so 2 more would make kMiB + 1, one over the limit.
  EXPECT_FALSE(body.append(pattern(2, kMiB - 1))) << "one byte over";
  ASSERT_TRUE(body.append(pattern(1, kMiB - 1))) << "nothing of the refused piece was kept";
  // The buffer now holds exactly kMiB, so even one more byte is refused.
  EXPECT_FALSE(body.append(pattern(1)));
  EXPECT_TRUE(body.take() == pattern(kMiB));
}

TEST(BodyBuffer, ANewResponseDropsWhatTheEarlierOneLeft) {
  net::BodyBuffer body(kMiB);
  ASSERT_TRUE(body.start(std::nullopt));
  ASSERT_TRUE(body.append(pattern(kMiB)));
  // The earlier full MiB is discarded, so this 3-byte body starts from zero against the limit.
  ASSERT_TRUE(body.start(3));
  ASSERT_TRUE(body.append(pattern(3))) << "the earlier body no longer counts against the limit";
  EXPECT_TRUE(body.take() == pattern(3));
}

TEST(BodyBuffer, TheTextNamesTheLimitInItsLargestWholeUnit) {
  EXPECT_EQ(net::body_too_large_text(std::uint64_t{1} << 30), "response body larger than 1 GiB");
  EXPECT_EQ(net::body_too_large_text(3 * kMiB), "response body larger than 3 MiB");
  // 1536 MiB is 1.5 GiB, not a whole number of GiB, so the text stays in MiB.
  EXPECT_EQ(net::body_too_large_text(1536 * kMiB), "response body larger than 1536 MiB");
  EXPECT_EQ(net::body_too_large_text(1000), "response body larger than 1000 bytes");
}

}  // namespace
