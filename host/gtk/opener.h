// Opening a file or an address with the desktop's default program, through
// GIO's default handlers.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace host::gtk {

// The URI GIO is asked to open: an address with a scheme stays as it is; a
// path (absolute, or relative to the current folder) becomes a file:// URI.
std::string uri_for_opening(std::string_view path_or_url);

// Launches the default handler; the error is GIO's own message.
platform::Status open_with_default_program(std::string_view path_or_url);

}  // namespace host::gtk
