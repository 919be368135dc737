#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"

namespace platform {
namespace {

int fd_of(std::intptr_t native) { return static_cast<int>(native); }

Err last_error() { return Err{last_os_error_text()}; }

// The descriptor, or -1 with errno set.
int open_fd(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<File> open_file(const std::string& path, int flags) {
  const int fd = open_fd(path, flags);
  if (fd < 0) return last_error();
  return File(fd);
}

bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(fd_of(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

File::~File() {
  if (is_open()) ::close(fd_of(native_));
}

bool File::is_open() const { return native_ >= 0; }

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::read(fd_of(native_), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::pread(fd_of(native_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

Status File::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t put = ::write(fd_of(native_), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write that takes nothing would loop for ever; the device is full or
    // gone, whatever errno says.
    if (put == 0) return Err{"failed to write whole buffer"};
    data = data.subspan(static_cast<std::size_t>(put));
  }
  return {};
}

Result<std::uint64_t> File::size() {
  struct stat info;
  if (::fstat(fd_of(native_), &info) != 0) return last_error();
  return static_cast<std::uint64_t>(info.st_size);
}

Status File::close() {
  if (!is_open()) return {};
  // The descriptor is gone after close() even when it reports EINTR, so it is
  // never retried: that could close a descriptor another thread just got.
  int fd = fd_of(std::exchange(native_, -1));
  if (::close(fd) != 0) return last_error();
  return {};
}

Result<File> open_for_reading(const std::string& path) {
  return open_file(path, O_RDONLY | O_NOFOLLOW);
}

Result<File> create_for_writing(const std::string& path) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
}

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> data) {
  // Whatever stands at the path must be a plain file or nothing: a pipe would
  // hold the open until someone reads it, a device would take the bytes. It is
  // looked at before the open (opening a device may do something of its own)
  // and again on the open descriptor, which O_NONBLOCK keeps from waiting.
  const std::string refused = path + " is not a regular file (a folder, link, pipe or device is in its place)";
  struct stat before;
  if (::lstat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) return Err{refused};
  const int fd = open_fd(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP || errno == ENXIO || errno == EISDIR ? Err{refused} : last_error();
  File file(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return last_error();
  if (!S_ISREG(opened.st_mode)) return Err{refused};
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) return last_error();
  if (Status written = file.write_all(data); !written) return written;
  return file.close();
}

Status create_folder_tree(const std::string& path) {
  if (path.empty()) return {};
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error != ENOENT) {
    // Someone else (or an earlier run) may have made it already.
    if (is_folder(path)) return {};
    return Err{os_error_text(error)};
  }
  std::optional<std::string> parent = parent_path(path, PathStyle::posix);
  if (!parent) return Err{"failed to create whole tree"};
  if (Status made = create_folder_tree(*parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  error = errno;
  if (is_folder(path)) return {};
  return Err{os_error_text(error)};
}

// ConfinedFolder: every step below the folder is taken relative to the folder
// already opened, with O_NOFOLLOW, so a link is met as itself wherever it is
// planted and whenever it was planted; nothing is ever looked up by a path
// text that someone could change between a check and its use.
namespace {

Err through_link(const std::string& path) { return Err{path + " is a symbolic link; nothing is written through it"}; }

bool is_link_at(int folder, const std::string& name) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

int open_at(int folder, const std::string& name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Walks from `root` through `components`, making the missing folders when
// `create` is set, and leaves `folder` open on the last one. `path` follows
// along as text, for the messages.
Status walk_folders(int root, const std::vector<std::string>& components, bool create, Fd& folder,
                    std::string& path) {
  int at = root;
  for (const std::string& name : components) {
    path = join_path(path, name);
    int made_error = 0;
    if (create && ::mkdirat(at, name.c_str(), 0777) != 0) made_error = errno;
    if (made_error != 0 && made_error != EEXIST) return Err{os_error_text(made_error)};
    Fd next(open_at(at, name, O_RDONLY | O_DIRECTORY));
    if (next.fd < 0) {
      const int error = errno;
      if (is_link_at(at, name)) return through_link(path);
      // A file where a folder belongs: as mkdir of the whole path reports it,
      // "exists" for the last component and "not a folder" on the way.
      if (error == ENOTDIR && made_error == EEXIST && &name != &components.back()) return Err{os_error_text(ENOTDIR)};
      return Err{os_error_text(made_error != 0 ? made_error : error)};
    }
    folder = std::move(next);
    at = folder.fd;
  }
  return {};
}

}  // namespace

Result<ConfinedFolder> open_confined_folder(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_error();
  return ConfinedFolder(path, File(fd));
}

Status ConfinedFolder::create_folder_tree(const std::string& relative) {
  const auto components = relative_components(relative);
  if (!components) return Err{relative + " is not a path inside " + path_};
  Fd last;
  std::string path = path_;
  return walk_folders(fd_of(folder_.native_), *components, true, last, path);
}

Result<File> ConfinedFolder::create_for_writing(const std::string& relative) {
  auto components = relative_components(relative);
  if (!components) return Err{relative + " is not a path inside " + path_};
  // The folder itself, as the free function would open it: which fails.
  const std::string name = components->empty() ? "." : components->back();
  if (!components->empty()) components->pop_back();

  Fd parent;
  std::string path = path_;
  if (Status walked = walk_folders(fd_of(folder_.native_), *components, false, parent, path); !walked) {
    return Err{walked.error()};
  }
  const int at = parent.fd >= 0 ? parent.fd : fd_of(folder_.native_);
  if (name != ".") path = join_path(path, name);
  // O_NONBLOCK, so that a FIFO in the file's place fails the open at once
  // instead of waiting for a reader.
  Fd file(open_at(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) {
    const int error = errno;
    if (is_link_at(at, name)) return through_link(path);
    return Err{os_error_text(error)};
  }
  struct stat info;
  if (::fstat(file.fd, &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return Err{path + " is not a plain file; nothing is written to it"};
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return File(std::exchange(file.fd, -1));
}

}  // namespace platform
