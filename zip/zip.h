// Reader of zip archives: the central directory (ZIP64 aware), entry names in
// CP437 or UTF-8, safe relative output paths, and per-entry decompression with
// a CRC-32 check at the end of each entry.
//
// Error texts: "i/o error"; "invalid Zip archive: " + detail;
// "unsupported Zip archive: " + detail; "provided password is incorrect";
// a decoder's own text for a corrupt stream; "Invalid checksum".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/result.h"

namespace zipread {

class Archive {
 public:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Entry {
 public:
  struct Impl;
  explicit Entry(std::unique_ptr<Impl> impl);
  Entry(Entry&&) noexcept;
  Entry& operator=(Entry&&) noexcept;
  ~Entry();
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads the end record and the central directory of the open file. The file
// must stay open, and in place, for as long as the archive and its entries live.
platform::Result<Archive> open_zip_archive(platform::File& file);

std::size_t zip_entry_count(const Archive& archive);

// Opens entry `index` (central-directory order) for reading: checks it and sets
// up its decoder. Entries are read one at a time: opening one ends the last.
platform::Result<Entry> open_zip_entry(Archive& archive, std::size_t index);

// The entry's name as stored, decoded from UTF-8 or CP437.
const std::string& zip_entry_name(const Entry& entry);

// The entry's relative output path, its components joined with the system's
// separator; empty when nothing of the name is left.
std::string zip_entry_safe_path(const Entry& entry);

// Writes the entry's decompressed bytes into `out` through an 8 KiB buffer and
// compares the CRC-32 at the end. Never writes more than the entry's recorded
// size; a stream that ends short of it or runs past it fails with
// "invalid Zip archive: Entry size does not match its recorded size", unless
// the checksum has already failed ("Invalid checksum").
platform::Status copy_zip_entry(Entry& entry, platform::File& out);

// The rules behind zip_entry_safe_path, for any name and separator: the name up
// to its first NUL, "/" read as "\", Windows components with drive or UNC
// prefixes, the root, "." and ".." dropped, the rest joined with `separator`.
std::string safe_relative_path(std::string_view name, char separator);

}  // namespace zipread
