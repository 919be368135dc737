#include <windows.h>

#include <algorithm>
#include <utility>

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

}  // namespace platform
