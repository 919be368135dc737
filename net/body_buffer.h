// The body of a response as it arrives, held to a fixed size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

// A body whose length the server announces is read into one buffer of exactly
// that length. One of unknown length is read into blocks that grow with it
// (doubling up to a fixed size, never past the limit) and joined once at the
// end, so that no buffer is much larger than what has arrived and growing
// never copies the body while it arrives.
class BodyBuffer {
 public:
  explicit BodyBuffer(std::uint64_t limit) : limit_(limit) {}

  // Starts the body of a new response (after a redirect or an interim one),
  // dropping what the earlier one left. False when the announced length is
  // over the limit.
  bool start(std::optional<std::uint64_t> announced);
  // Appends all of `bytes`, or nothing and false when the body would pass the
  // limit.
  bool append(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> take();

 private:
  std::uint64_t limit_;
  std::uint64_t size_ = 0;
  std::vector<std::vector<std::uint8_t>> blocks_;
};

// "response body larger than <limit>", the limit in the largest unit that
// holds it whole.
std::string body_too_large_text(std::uint64_t limit);

}  // namespace net
