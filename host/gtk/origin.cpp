/*
 * Builds URIs on the host's own local scheme, and classifies a URI by its scheme as local, web or
 * neither.
 */
#include "host/gtk/origin.h"

#include <initializer_list>

#include <glib.h>

namespace host {

// Leading slashes are stripped so that "/index.html" and "index.html" give the same URI, with
// exactly one slash after "localhost".
std::string local_page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kLocalScheme) + "://localhost/" + std::string(page);
}

namespace {

// Schemes compare without regard to case (RFC 3986, 3.1).
bool has_scheme(std::string_view uri, std::initializer_list<const char*> schemes) {
  const std::string text(uri);
  // g_uri_parse_scheme returns null for text with no valid scheme, so that text matches nothing
  // and gives false.
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  bool found = false;
  for (const char* s : schemes) found = found || (scheme != nullptr && g_ascii_strcasecmp(scheme, s) == 0);
  g_free(scheme);
  return found;
}

}  // namespace

bool is_local_uri(std::string_view uri) { return has_scheme(uri, {kLocalScheme}); }

bool is_web_uri(std::string_view uri) { return has_scheme(uri, {"http", "https"}); }

}  // namespace host
