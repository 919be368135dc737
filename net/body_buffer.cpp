/*
 * Implements BodyBuffer: start() empties the buffer and, for an announced length within the limit,
 * reserves one block of exactly that size; append() fills the last block's spare capacity and adds
 * a larger block whenever it is full; take() hands back a single block without copying, or joins
 * several into one vector.
 */
#include "net/body_buffer.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

constexpr std::uint64_t kFirstBlock = std::uint64_t{64} << 10;
// Larger than the size above which the C library maps a block of its own, so
// that each one goes back to the system as soon as the join has copied it.
constexpr std::uint64_t kLargestBlock = std::uint64_t{64} << 20;

}  // namespace

bool BodyBuffer::start(std::optional<std::uint64_t> announced) {
  blocks_.clear();
  size_ = 0;
  // Unknown length: no block yet; the first append() adds one.
  if (!announced) return true;
  if (*announced > limit_) return false;
  if (*announced > 0) blocks_.emplace_back().reserve(static_cast<std::size_t>(*announced));
  return true;
}

bool BodyBuffer::append(std::span<const std::uint8_t> bytes) {
  // Checked before anything is copied, so a refused append leaves the buffer unchanged; size_
  // never passes limit_, so the subtraction cannot wrap.
  if (bytes.size() > limit_ - size_) return false;
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      const std::uint64_t previous = blocks_.empty() ? 0 : blocks_.back().capacity();
      // Doubles from the full block's capacity: 64 KiB, 128 KiB, up to 64 MiB, but never past the
      // room left under the limit.
      const std::uint64_t next = std::min({std::max(previous * 2, kFirstBlock), kLargestBlock, limit_ - size_});
      blocks_.emplace_back().reserve(static_cast<std::size_t>(next));
    }
    std::vector<std::uint8_t>& block = blocks_.back();
    const std::size_t taken = std::min(bytes.size(), block.capacity() - block.size());
    block.insert(block.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    size_ += taken;
  }
  return true;
}

std::vector<std::uint8_t> BodyBuffer::take() {
  std::vector<std::vector<std::uint8_t>> blocks = std::exchange(blocks_, {});
  const std::uint64_t total = std::exchange(size_, 0);
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return std::move(blocks.front());
  std::vector<std::uint8_t> whole;
  whole.reserve(static_cast<std::size_t>(total));
  for (std::vector<std::uint8_t>& block : blocks) {
    whole.insert(whole.end(), block.begin(), block.end());
    // Freed as soon as it is copied, so peak memory stays near the whole plus one block.
    std::vector<std::uint8_t>().swap(block);
  }
  return whole;
}

std::string body_too_large_text(std::uint64_t limit) {
  const struct {
    std::uint64_t size;
    const char* name;
  } units[] = {{std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}};
  for (const auto& unit : units) {
    // 1 GiB prints "1 GiB"; 1536 KiB is not whole in MiB, so "1536 KiB"; 1000 prints "1000 bytes".
    if (limit >= unit.size && limit % unit.size == 0) {
      return "response body larger than " + std::to_string(limit / unit.size) + unit.name;
    }
  }
  return "response body larger than " + std::to_string(limit) + " bytes";
}

}  // namespace net
