// The user's temporary folder on POSIX.
//
// Windows gives each user a temporary folder of their own; here we use a
// folder of ours inside the user's cache folder ($XDG_CACHE_HOME when it is
// absolute, else ~/.cache). A folder in the shared /tmp would have a name that
// any other user can guess and create first, which would shut this user out
// for good; inside the user's home nobody else can create it. It is created
// with mode 0700 and accepted only while it is a real folder that we own and
// nobody else can enter. $XDG_RUNTIME_DIR would be private too, but it usually
// lives in memory and is meant for small files, not a downloaded archive.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/path.h"

namespace platform {

namespace {

constexpr const char* kOwnFolder = "corlix-mail-setup";

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// $XDG_CACHE_HOME when absolute, else $HOME/.cache; nothing without either.
std::optional<std::string> cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return without_trailing_slashes(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    const std::string base = without_trailing_slashes(home);
    return (base == "/" ? "" : base) + "/.cache";
  }
  return std::nullopt;
}

// Makes the folder and its missing parents with mode 0700, as the cache
// folder's own rules ask for; an existing folder is left as it is.
bool make_private_tree(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const auto parent = parent_path(path, PathStyle::posix);
  if (!parent || *parent == path || !make_private_tree(*parent)) return false;
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

Result<std::string> temp_folder() {
  const std::optional<std::string> cache = cache_folder();
  if (!cache) {
    return Err{"The user's cache folder is unknown: neither XDG_CACHE_HOME nor HOME names an absolute folder"};
  }
  const std::string folder = (*cache == "/" ? "" : *cache) + "/" + kOwnFolder;

  if (!make_private_tree(folder)) {
    return Err{"The temporary folder " + folder + " cannot be created: " + last_os_error_text()};
  }
  // lstat, not stat: a link planted under our name must not lead us elsewhere.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return Err{"The temporary folder " + folder + " cannot be examined: " + last_os_error_text()};
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return Err{"The temporary folder " + folder +
               " is not a private folder of this user (it must be a folder, not a link, owned by this "
               "user and closed to everyone else)"};
  }
  return folder;
}

}  // namespace platform
