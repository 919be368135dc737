// Files and folders as the commands need them. Every failure carries the OS
// error text (os_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/result.h"

namespace platform {

// An open file, closed when its owner goes out of scope. Move-only.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) : native_(native) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;

  // Reads up to buffer.size() bytes at the current position; 0 at the end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  // Reads up to buffer.size() bytes at `offset` without moving the position.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer);
  // Writes every byte or fails.
  Status write_all(std::span<const std::uint8_t> data);
  Result<std::uint64_t> size();
  // Closes now and reports the close's own failure; the destructor closes too.
  Status close();

 private:
  std::intptr_t native_ = -1;
};

// Opens an existing file for reading. On POSIX a final symbolic link is not
// followed: the open fails instead.
Result<File> open_for_reading(const std::string& path);

// Opens a file for writing: created if missing, emptied if present.
Result<File> create_for_writing(const std::string& path);

// Creates or empties the file at `path`, writes every byte and closes it.
// On POSIX a final symbolic link is not followed.
Status write_whole_file(const std::string& path, std::span<const std::uint8_t> data);

// The folder and every missing parent exist afterwards. An existing folder is
// no error; the empty path is no error and creates nothing.
Status create_folder_tree(const std::string& path);

// The user's own temporary folder. On Windows GetTempPath2W (GetTempPathW where
// that is missing). On POSIX a folder that only this user can write (the shared
// /tmp is not used directly); the failure is a text when no such folder can be
// had.
Result<std::string> temp_folder();

// The user's local application data folder (FOLDERID_LocalAppData on Windows;
// the XDG data folder on POSIX), or nothing when it cannot be obtained.
std::optional<std::string> local_data_folder();

}  // namespace platform
