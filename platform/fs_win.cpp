#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win_text.h"

namespace platform {
namespace {

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

Err last_error() { return Err{last_os_error_text()}; }

// Other programs (a virus scanner, the user's file manager) may read the
// files while we hold them, as they can on POSIX.
Result<File> open_file(const std::string& path, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return File(reinterpret_cast<std::intptr_t>(h));
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One call moves at most this much, so a span of any size is done in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

File::File(File&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(handle_of(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

File::~File() {
  if (is_open()) CloseHandle(handle_of(native_));
}

bool File::is_open() const { return native_ != -1 && native_ != 0; }

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
  if (!ReadFile(handle_of(native_), buffer.data(), want, &got, nullptr)) return last_error();
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // ReadFile with an offset moves the file position; keep it where it was.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(handle_of(native_), zero, &position, FILE_CURRENT)) return last_error();
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min(buffer.size(), kMaxChunk));
  const BOOL ok = ReadFile(handle_of(native_), buffer.data(), want, &got, &at);
  const DWORD error = ok ? 0 : GetLastError();
  SetFilePointerEx(handle_of(native_), position, nullptr, FILE_BEGIN);
  // Reading at or past the end is the end, not a failure.
  if (!ok && error != ERROR_HANDLE_EOF) return Err{os_error_text(static_cast<int>(error))};
  return static_cast<std::size_t>(got);
}

Status File::write_all(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(data.size(), kMaxChunk));
    if (!WriteFile(handle_of(native_), data.data(), want, &put, nullptr)) return last_error();
    if (put == 0) return Err{"failed to write whole buffer"};
    data = data.subspan(put);
  }
  return {};
}

Result<std::uint64_t> File::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(native_), &size)) return last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status File::close() {
  if (!is_open()) return {};
  HANDLE h = handle_of(std::exchange(native_, -1));
  if (!CloseHandle(h)) return last_error();
  return {};
}

Result<File> open_for_reading(const std::string& path) {
  return open_file(path, GENERIC_READ, OPEN_EXISTING);
}

Result<File> create_for_writing(const std::string& path) {
  return open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
}

Status write_whole_file(const std::string& path, std::span<const std::uint8_t> data) {
  Result<File> file = create_for_writing(path);
  if (!file) return Err{file.error()};
  if (Status written = file->write_all(data); !written) return written;
  return file->close();
}

Status create_folder_tree(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring wide = to_wide(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  DWORD error = GetLastError();
  // A missing parent shows as either code (a missing drive gives 2 on some
  // systems), so both mean: make the parent first.
  if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) {
    // Someone else (or an earlier run) may have made it already; a drive
    // root reports that it exists or that it is denied.
    if (is_folder(wide)) return {};
    return Err{os_error_text(static_cast<int>(error))};
  }
  std::optional<std::string> parent = parent_path(path, PathStyle::windows);
  if (!parent || parent->empty()) return Err{"failed to create whole tree"};
  if (Status made = create_folder_tree(*parent); !made) return made;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return {};
  error = GetLastError();
  if (is_folder(wide)) return {};
  return Err{os_error_text(static_cast<int>(error))};
}

// ConfinedFolder: each folder on the way is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), examined, and held without FILE_SHARE_DELETE
// until the step is done, so that nobody can rename it or put a link in its
// place between the check and the next step that goes through it.
namespace {

Err through_reparse_point(const std::string& path) {
  return Err{path + " is a reparse point (a link, junction or mount point); nothing is written through it"};
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE value) : h(value) {}
  Handle(Handle&& other) noexcept : h(std::exchange(other.h, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&&) = delete;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Whether what is held open as `h`, found at `path`, is a reparse point. Both
// views are asked: the handle's is the one nobody can swap, the path's the
// one that Wine fills in for the Unix links it shows as reparse points.
Result<bool> is_reparse_point(HANDLE h, const std::wstring& path, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  attributes = info.dwFileAttributes;
  const DWORD by_path = GetFileAttributesW(path.c_str());
  return ((attributes | (by_path != INVALID_FILE_ATTRIBUTES ? by_path : 0)) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens what is at `path` as itself, to look at it and hold it.
HANDLE open_as_itself(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kHoldShare, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Walks from the folder at `path` through `components`, making the missing
// folders when `create` is set; every folder passed stays in `held`. `path`
// ends as the last folder's path.
Status walk_folders(const std::vector<std::string>& components, bool create, std::vector<Handle>& held,
                    std::string& path) {
  for (const std::string& name : components) {
    path = join_path(path, name);
    const std::wstring wide = to_wide(path);
    DWORD made_error = 0;
    if (create && !CreateDirectoryW(wide.c_str(), nullptr)) made_error = GetLastError();
    if (made_error != 0 && made_error != ERROR_ALREADY_EXISTS) return Err{os_error_text(static_cast<int>(made_error))};
    const HANDLE h = open_as_itself(wide);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return Err{os_error_text(static_cast<int>(made_error != 0 ? made_error : error))};
    }
    held.emplace_back(h);
    DWORD attributes = 0;
    const Result<bool> reparse = is_reparse_point(h, wide, attributes);
    if (!reparse) return Err{reparse.error()};
    if (*reparse) return through_reparse_point(path);
    // A file where a folder belongs: as CreateDirectoryW reports it, or as
    // opening a file below it would.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Err{os_error_text(static_cast<int>(made_error != 0 ? made_error : ERROR_PATH_NOT_FOUND))};
    }
  }
  return {};
}

}  // namespace

Result<ConfinedFolder> open_confined_folder(const std::string& path) {
  // The folder itself is opened as given, reparse points followed, and held
  // so that it stays where it is.
  const HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kHoldShare,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  ConfinedFolder folder(path, File(reinterpret_cast<std::intptr_t>(h)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Err{os_error_text(ERROR_DIRECTORY)};
  return folder;
}

Status ConfinedFolder::create_folder_tree(const std::string& relative) {
  const auto components = relative_components(relative);
  if (!components) return Err{relative + " is not a path inside " + path_};
  std::vector<Handle> held;
  std::string path = path_;
  return walk_folders(*components, true, held, path);
}

Result<File> ConfinedFolder::create_for_writing(const std::string& relative) {
  auto components = relative_components(relative);
  if (!components) return Err{relative + " is not a path inside " + path_};
  std::optional<std::string> name;
  if (!components->empty()) {
    name = components->back();
    components->pop_back();
  }
  std::vector<Handle> held;
  std::string path = path_;
  if (Status walked = walk_folders(*components, false, held, path); !walked) return Err{walked.error()};
  // No name: the folder itself, which fails to open for writing as the free
  // function fails.
  if (name) path = join_path(path, *name);

  // Opened as itself and emptied only once we know it is a plain file: an
  // existing link is opened, looked at and left as it was.
  const std::wstring wide = to_wide(path);
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A link to a folder cannot be opened as a file at all.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return through_reparse_point(path);
    }
    return Err{os_error_text(static_cast<int>(error))};
  }
  File file(reinterpret_cast<std::intptr_t>(h));
  // A device name (CON, NUL, ...) opens the device, not a file.
  if (GetFileType(h) != FILE_TYPE_DISK) return Err{path + " is not a plain file; nothing is written to it"};
  DWORD attributes = 0;
  const Result<bool> reparse = is_reparse_point(h, wide, attributes);
  if (!reparse) return Err{reparse.error()};
  if (*reparse) return through_reparse_point(path);
  if (!SetEndOfFile(h)) return last_error();
  return file;
}

}  // namespace platform
