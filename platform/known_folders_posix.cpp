// The user's local application data folder on POSIX systems: the XDG data
// folder, the place where per-user programs and their data live.

#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/utf.h"

namespace platform {

std::optional<std::string> local_data_folder() {
  std::string folder;
  const char* xdg = ::getenv("XDG_DATA_HOME");
  const char* home = ::getenv("HOME");
  // A relative value would make the folder depend on the current folder, which
  // the XDG rules forbid; it is passed over like an unset one.
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else if (home != nullptr && home[0] == '/') {
    folder = join_path(home, ".local/share", PathStyle::posix);
  } else {
    return std::nullopt;
  }
  // The folder text goes to the page as JSON text, which must be UTF-8; bytes
  // that are not become U+FFFD, as unpaired surrogates do on Windows.
  return utf8_lossy(folder);
}

}  // namespace platform
