// The reader's own view of its input and output, so that the container code
// runs the same over an open file, over bytes in memory (the fuzz target) and
// into any sink (tests, the benchmark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/result.h"
#include "zip/zip.h"

namespace zipread {

// Random-access bytes of an archive.
class ArchiveInput {
 public:
  virtual ~ArchiveInput() = default;
  virtual std::uint64_t size() const = 0;
  // Up to buffer.size() bytes at `offset`; fewer only at the end of the input.
  virtual platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// Where an entry's decompressed bytes go.
class EntryOutput {
 public:
  virtual ~EntryOutput() = default;
  virtual platform::Status write(std::span<const std::uint8_t> data) = 0;
};

// Bytes that the caller keeps alive and unchanged while the archive lives.
std::unique_ptr<ArchiveInput> memory_input(std::span<const std::uint8_t> bytes);

platform::Result<Archive> open_zip_archive(std::unique_ptr<ArchiveInput> input);

platform::Status copy_zip_entry(Entry& entry, EntryOutput& out);

}  // namespace zipread
