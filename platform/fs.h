// Files and folders as the commands need them. Every failure carries the OS
// error text (os_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/result.h"

namespace platform {

class ConfinedFolder;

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
  friend class ConfinedFolder;  // which holds a folder as a File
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

// A folder that files are written into from names we do not control (the
// entries of an archive), held open while they are. Below it every folder on
// the way and every file is taken only as what it is: a symbolic link (on
// Windows any reparse point: a symbolic link, a junction, a mount point) is
// never followed, so nothing is written through one that someone planted. The
// folder itself is opened as given: a link in its own path is the choice of
// whoever gave it. Move-only.
//
// `relative` paths use the system's separators; a path that is absolute, names
// a drive or holds ".." is refused. An empty one names the folder itself.
class ConfinedFolder {
 public:
  ConfinedFolder(std::string path, File folder) : path_(std::move(path)), folder_(std::move(folder)) {}

  // As the free create_folder_tree, below this folder.
  Status create_folder_tree(const std::string& relative);
  // As the free create_for_writing, below this folder, whose folders on the
  // way must exist. Anything but a plain file in its place is refused.
  Result<File> create_for_writing(const std::string& relative);

 private:
  std::string path_;
  File folder_;  // the folder's own descriptor or handle
};

// Opens an existing folder as a ConfinedFolder.
Result<ConfinedFolder> open_confined_folder(const std::string& path);

}  // namespace platform
