// The user's temporary folder on POSIX.
//
// The shared /tmp is writable by every user, so a file saved there under a
// fixed name could be a link or a file that someone else planted. Windows gives
// each user a temporary folder of their own; here we make one: a folder named
// after our user id inside $TMPDIR (or /tmp), created with mode 0700 and
// accepted only while it is a real folder that we own and nobody else can
// enter. $XDG_RUNTIME_DIR would be private too, but it usually lives in memory
// and is meant for small files, not a downloaded archive.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/os_error.h"

namespace platform {

namespace {

std::string base_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') {
    std::string base = tmpdir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  }
  return "/tmp";
}

}  // namespace

Result<std::string> temp_folder() {
  const uid_t uid = geteuid();
  std::string base = base_folder();
  std::string folder = (base == "/" ? "" : base) + "/corlix-mail-setup-" + std::to_string(uid);

  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err{"The temporary folder " + folder + " cannot be created: " + last_os_error_text()};
  }
  // lstat, not stat: a link planted under our name must not lead us elsewhere.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    return Err{"The temporary folder " + folder + " cannot be examined: " + last_os_error_text()};
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0) {
    return Err{"The temporary folder " + folder +
               " is not a private folder of this user (it must be a folder, not a link, owned by this "
               "user and closed to everyone else)"};
  }
  return folder;
}

}  // namespace platform
