// The public entry points over platform files.
#include "platform/fs.h"
#include "zip/errors.h"
#include "zip/io.h"

namespace zipread {
namespace {

// Adapts a platform file to ArchiveInput; it holds a reference to the file, so the file must stay
// open while this input is used.
class FileInput final : public ArchiveInput {
 public:
  FileInput(platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // File::read_at may stop short of the end; only a 0 means the end.
    std::size_t done = 0;
    while (done < buffer.size()) {
      auto n = file_.read_at(offset + done, buffer.subspan(done));
      // Any failed read becomes the generic "i/o error" text, so the file's own error text is
      // dropped.
      if (!n) return Err{kIoError};
      // Stopping only on 0 means a short count is returned only at end of file, as ArchiveInput
      // requires.
      if (*n == 0) break;
      done += *n;
    }
    return done;
  }

 private:
  platform::File& file_;
  // Taken once at open; size() never asks the file again.
  std::uint64_t size_;
};

class FileOutput final : public EntryOutput {
 public:
  explicit FileOutput(platform::File& file) : file_(file) {}
  platform::Status write(std::span<const std::uint8_t> data) override { return file_.write_all(data); }

 private:
  platform::File& file_;
};

}  // namespace

platform::Result<Archive> open_zip_archive(platform::File& file) {
  auto size = file.size();
  if (!size) return Err{kIoError};
  return open_zip_archive(std::make_unique<FileInput>(file, *size));
}

// The sink exists only for this call and writes straight into `out`.
platform::Status copy_zip_entry(Entry& entry, platform::File& out) {
  FileOutput sink(out);
  return copy_zip_entry(entry, sink);
}

}  // namespace zipread
