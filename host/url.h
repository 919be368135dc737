// A small absolute-URL parser: enough to hold the development address as
// parts and to refuse text that is not an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace host {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; brackets kept for IPv6
  std::optional<std::uint16_t> port;
  std::string path;    // "/" when the address has none
  std::string query;   // without "?"
  std::string fragment;

  std::string text() const;
};

platform::Result<Url> parse_url(std::string_view text);

}  // namespace host
