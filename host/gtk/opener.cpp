/*
 * Turns a path or an address into a URI and asks GIO to open it with the desktop's default
 * handler, reporting failure as a platform::Err.
 */
#include "host/gtk/opener.h"

#include <gio/gio.h>

#include "host/url.h"

namespace host::gtk {

std::string uri_for_opening(std::string_view path_or_url) {
  const std::string text(path_or_url);
  // Text that address_scheme accepts is passed through unchanged. Anything else is treated as a
  // local path.
  if (address_scheme(text)) return text;
  GFile* file = g_file_new_for_path(text.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string result(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

platform::Status open_with_default_program(std::string_view path_or_url) {
  const std::string uri = uri_for_opening(path_or_url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // When GIO reports no error object, a generic message that names the URI is used instead.
  platform::Err failure{error != nullptr ? error->message : "cannot open " + uri};
  g_clear_error(&error);
  return failure;
}

}  // namespace host::gtk
