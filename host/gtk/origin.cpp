#include "host/gtk/origin.h"

#include <glib.h>

namespace host {

std::string local_page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kLocalScheme) + "://localhost/" + std::string(page);
}

bool is_local_uri(std::string_view uri) {
  const std::string text(uri);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  // Schemes compare without regard to case (RFC 3986, 3.1).
  const bool local = scheme != nullptr && g_ascii_strcasecmp(scheme, kLocalScheme) == 0;
  g_free(scheme);
  return local;
}

}  // namespace host
