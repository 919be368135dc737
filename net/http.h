// Blocking HTTP GET of a whole body into memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/result.h"

namespace net {

// The largest response body taken: well above any archive we publish, far
// below what would exhaust memory.
inline constexpr std::uint64_t kMaxBodySize = std::uint64_t{1} << 30;  // 1 GiB

struct Limits {
  // Connection, request and response head.
  std::chrono::milliseconds response{30000};
  // Then the whole body.
  std::chrono::milliseconds body{30000};
  int max_redirects = 10;
  // A larger body fails (body_too_large_text) before it is all in memory.
  std::uint64_t max_body = kMaxBodySize;
};

// One GET of `url`: header Accept "*/*" and nothing else of our own; redirects
// followed up to the limit; TLS only where a redirect leads to https. The
// status code is not examined: any response's body is returned. Errors:
// "builder error", "error sending request", "error following redirect",
// "request or response body error", "error decoding response body", and for a
// body over the limit "response body larger than <limit>" (body_buffer.h),
// followed by " for url (<address>)" where the address belongs. Once `stop` is
// raised the transfer is abandoned within about a second: kStoppedText.
platform::Result<std::vector<std::uint8_t>> http_get_blocking(const std::string& url,
                                                              const Limits& limits = Limits{},
                                                              std::stop_token stop = {});

inline constexpr const char* kStoppedText = "the download was stopped";

}  // namespace net
