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

// The scheme that `text` begins with as an address ("https" in "https://x":
// a letter, then letters, digits, "+", "-" or ".", then ":"), as written;
// nothing when it begins with none. A single letter before the colon is a
// Windows drive ("C:\...", "C:/...", "C:"), not a scheme.
std::optional<std::string_view> address_scheme(std::string_view text);

// Why `text` is no local file path: it is an address (it begins with a
// scheme, such as "https:", "smb:", "file:" or "javascript:") or it names a
// network share ("\\server\share", "//server/share"). Nothing for a local
// path. Judged as a URL parser would read the text: blanks and control
// characters around it and tabs and line breaks inside it do not count.
std::optional<std::string> why_not_a_local_path(std::string_view text);

}  // namespace host
