/*
 * Builds and recognises addresses on the local origin; both recognisers share one parse and check
 * in local_url.
 */
#include "host/win/origin.h"

#include "host/url.h"

namespace host::win {
namespace {

std::optional<Url> local_url(std::string_view uri) {
  auto url = parse_url(uri);
  // Any port that is present rejects the address.
  if (!url || url->scheme != "http" || url->host != "corlix.localhost" || url->port) return std::nullopt;
  return std::move(*url);
}

}  // namespace

std::string local_page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kLocalOrigin) + "/" + std::string(page);
}

bool is_local_uri(std::string_view uri) { return local_url(uri).has_value(); }

std::optional<std::string> local_request_path(std::string_view uri) {
  auto url = local_url(uri);
  if (!url) return std::nullopt;
  return std::move(url->path);
}

}  // namespace host::win
