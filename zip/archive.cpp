// The container: end record, ZIP64 records, central directory, local headers
// and the copy of one entry. Every number the archive declares is checked
// against the file's real size before it is used for a read or an
// allocation, so a lying archive ends in an error text, never in a huge
// buffer or a read out of bounds.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/path.h"
#include "zip/errors.h"
#include "zip/io.h"
#include "zip/methods.h"
#include "platform/utf.h"
#include "zip/names.h"

namespace zipread {

using platform::Result;
using platform::Status;

namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDigitalSignatureSig = 0x05054b50;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 1u << 0;
constexpr std::uint16_t kFlagLzmaEndMarker = 1u << 1;
constexpr std::uint16_t kFlagUtf8 = 1u << 11;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraAes = 0x9901;

constexpr std::size_t kCopyBuffer = 8192;

// Little-endian fields of a record held in memory.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  std::uint32_t u32(std::size_t at) const {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  }
  std::uint64_t u64(std::size_t at) const {
    return static_cast<std::uint64_t>(u32(at)) | static_cast<std::uint64_t>(u32(at + 4)) << 32;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

Status read_exact(ArchiveInput& input, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (offset > input.size() || buffer.size() > input.size() - offset) return Err{kIoError};
  if (buffer.empty()) return {};  // an empty directory has no buffer at all
  auto n = input.read_at(offset, buffer);
  if (!n) return Err{n.error()};
  if (*n != buffer.size()) return Err{kIoError};
  return {};
}

class MemoryInput final : public ArchiveInput {
 public:
  explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (offset >= bytes_.size() || buffer.empty()) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace

// One central-directory record, as the reader needs it.
struct CentralEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;
  bool has_aes = false;
  // Where the next thing in the file starts (the next local header or the
  // central directory): the entry's data must end before it.
  std::uint64_t limit = 0;
};

struct Archive::Impl {
  std::unique_ptr<ArchiveInput> input;
  std::vector<CentralEntry> entries;
  DecoderCache decoders;
};

namespace {

// The compressed bytes of one entry, read straight from the archive.
class EntrySource final : public ByteSource {
 public:
  EntrySource(ArchiveInput& input, std::uint64_t begin, std::uint64_t end) : input_(input), pos_(begin), end_(end) {}
  Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), end_ - pos_);
    if (n == 0) return std::size_t{0};
    if (auto s = read_exact(input_, pos_, buffer.first(n)); !s) return Err{s.error()};
    pos_ += n;
    return n;
  }

 private:
  ArchiveInput& input_;
  std::uint64_t pos_;
  std::uint64_t end_;
};

}  // namespace

struct Entry::Impl {
  const CentralEntry* record = nullptr;
  std::unique_ptr<EntrySource> source;
  std::unique_ptr<Decoder> decoder;
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Entry::Entry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
Entry::~Entry() = default;

namespace {

struct Directory {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Where the records after the central directory begin.
  std::uint64_t end = 0;
  // Bytes in front of the archive (a self-extracting stub, a prepended
  // header), by which every recorded offset falls short.
  std::uint64_t shift = 0;
};

bool has_signature(ArchiveInput& input, std::uint64_t offset, std::uint32_t sig) {
  std::array<std::uint8_t, 4> b{};
  return read_exact(input, offset, b).ok() && Fields(b).u32(0) == sig;
}

// The ZIP64 end record at `offset`; nothing when none is there.
Result<std::optional<Directory>> read_zip64_end(ArchiveInput& input, std::uint64_t offset,
                                                std::uint64_t locator_offset) {
  if (offset > locator_offset || locator_offset - offset < kZip64EndSize) return std::optional<Directory>{};
  std::array<std::uint8_t, kZip64EndSize> z64{};
  if (auto s = read_exact(input, offset, z64); !s) return Err{s.error()};
  const Fields zf(z64);
  if (zf.u32(0) != kZip64EndSig) return std::optional<Directory>{};
  if (zf.u32(16) != zf.u32(20) || zf.u64(24) != zf.u64(32)) {
    return unsupported_archive("Support for multi-disk files is not implemented");
  }
  return std::optional<Directory>(Directory{zf.u64(32), zf.u64(40), zf.u64(48), offset, 0});
}

// The end record at `end_offset`, with the ZIP64 records it leads to.
Result<Directory> read_end_record(ArchiveInput& input, const Fields& tf, std::size_t at, std::uint64_t end_offset) {
  const std::uint16_t disk = tf.u16(at + 4);
  const std::uint16_t cd_disk = tf.u16(at + 6);
  const std::uint16_t disk_entries = tf.u16(at + 8);
  Directory dir;
  dir.entry_count = tf.u16(at + 10);
  dir.size = tf.u32(at + 12);
  dir.offset = tf.u32(at + 16);
  dir.end = end_offset;
  if (disk != cd_disk || disk_entries != dir.entry_count) {
    return unsupported_archive("Support for multi-disk files is not implemented");
  }

  // A ZIP64 locator right before the end record points at the ZIP64 end
  // record, which holds the full-width values. Its signature alone proves
  // nothing (it may be the last bytes of an entry's data): the locator counts
  // when it leads to a ZIP64 end record, or when the end record asks for one
  // with an all-ones value.
  const bool asks = dir.entry_count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
  if (end_offset < kZip64LocatorSize) return dir;
  std::array<std::uint8_t, kZip64LocatorSize> loc{};
  if (auto s = read_exact(input, end_offset - kZip64LocatorSize, loc); !s) return Err{s.error()};
  const Fields lf(loc);
  if (lf.u32(0) != kZip64LocatorSig) return dir;
  const std::uint64_t locator_offset = end_offset - kZip64LocatorSize;
  const std::uint64_t recorded = lf.u64(8);
  auto z = read_zip64_end(input, recorded, locator_offset);
  if (!z) return Err{z.error()};
  // With bytes in front of the archive the locator points short of the
  // record, which then sits right before the locator.
  if (!*z && locator_offset >= kZip64EndSize && locator_offset - kZip64EndSize > recorded) {
    z = read_zip64_end(input, locator_offset - kZip64EndSize, locator_offset);
    if (!z) return Err{z.error()};
    if (*z) (*z)->shift = (*z)->end - recorded;
  }
  if (!*z) {
    if (asks) return invalid_archive("Invalid Zip64 end of central directory record");
    return dir;
  }
  // A value of the end record that is not its all-ones "see ZIP64" marker
  // must be the same number (the count modulo 65,536, as it is stored).
  const Directory& wide = **z;
  if ((dir.entry_count != 0xFFFF && dir.entry_count != (wide.entry_count & 0xFFFF)) ||
      (dir.size != 0xFFFFFFFF && dir.size != wide.size) || (dir.offset != 0xFFFFFFFF && dir.offset != wide.offset)) {
    return invalid_archive("Zip64 end of central directory record does not match the end record");
  }
  return wide;
}

// Where the central directory really is. When the recorded offset does not
// lead to a directory record but the place right before the records after the
// directory does, the archive sits behind other bytes: every offset is short
// by the same amount, as unzip and bsdtar read it.
Status locate_directory(ArchiveInput& input, Directory& dir) {
  if (dir.size > dir.end) return invalid_archive("Invalid central directory size or offset");
  const std::uint64_t actual = dir.end - dir.size;
  if (dir.shift == 0 && dir.size > 0 && actual > dir.offset && !has_signature(input, dir.offset, kCentralHeaderSig) &&
      has_signature(input, actual, kCentralHeaderSig)) {
    dir.shift = actual - dir.offset;
  }
  if (dir.offset > dir.end - dir.shift || dir.size > dir.end - dir.shift - dir.offset) {
    return invalid_archive("Invalid central directory size or offset");
  }
  dir.offset += dir.shift;
  return {};
}

// Replaces the all-ones 32-bit values of a central record with those of its
// ZIP64 extra field, which holds only the replaced ones, in this order.
Status apply_zip64_extra(CentralEntry& e, std::span<const std::uint8_t> field, bool usize_wide, bool csize_wide,
                         bool offset_wide) {
  const Fields f(field);
  std::size_t at = 0;
  auto take = [&](std::uint64_t& value) {
    if (field.size() - at < 8) return false;
    value = f.u64(at);
    at += 8;
    return true;
  };
  if ((usize_wide && !take(e.uncompressed_size)) || (csize_wide && !take(e.compressed_size)) ||
      (offset_wide && !take(e.header_offset))) {
    return invalid_archive("Invalid Zip64 extra field");
  }
  return {};
}

Status parse_extra(CentralEntry& e, std::span<const std::uint8_t> extra) {
  const bool usize_wide = e.uncompressed_size == 0xFFFFFFFF;
  const bool csize_wide = e.compressed_size == 0xFFFFFFFF;
  const bool offset_wide = e.header_offset == 0xFFFFFFFF;
  const Fields f(extra);
  std::size_t at = 0;
  // Some writers pad the extra field; bytes too few for a field header, or a
  // field that runs past the end, end the walk.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = f.u16(at);
    const std::size_t size = f.u16(at + 2);
    at += 4;
    if (size > extra.size() - at) break;
    const auto field = extra.subspan(at, size);
    if (id == kExtraZip64) {
      if (auto s = apply_zip64_extra(e, field, usize_wide, csize_wide, offset_wide); !s) return s;
    } else if (id == kExtraAes) {
      e.has_aes = true;
    }
    at += size;
  }
  return {};
}

Result<std::vector<CentralEntry>> read_central_directory(ArchiveInput& input, const Directory& dir) {
  std::vector<std::uint8_t> cd(static_cast<std::size_t>(dir.size));
  if (auto s = read_exact(input, dir.offset, cd); !s) return Err{s.error()};

  // The directory holds as many records as fill its recorded size. Many
  // writers store the count modulo 65,536 without a ZIP64 record, so where
  // the directory holds more the records win; fewer records than the count
  // mean a directory cut short.
  std::vector<CentralEntry> entries;
  entries.reserve(cd.size() / kCentralHeaderSize);
  std::size_t at = 0;
  while (at < cd.size() || entries.size() < dir.entry_count) {
    if (cd.size() - at < kCentralHeaderSize) return invalid_archive("Invalid central directory header");
    const Fields f(std::span<const std::uint8_t>(cd).subspan(at));
    if (f.u32(0) != kCentralHeaderSig) {
      // A digital signature record may close the directory.
      if (f.u32(0) == kDigitalSignatureSig && entries.size() >= dir.entry_count) break;
      return invalid_archive("Invalid central directory header");
    }
    const std::size_t name_len = f.u16(28);
    const std::size_t extra_len = f.u16(30);
    const std::size_t comment_len = f.u16(32);
    if (cd.size() - at - kCentralHeaderSize < name_len + extra_len + comment_len) {
      return invalid_archive("Invalid central directory header");
    }
    CentralEntry e;
    e.flags = f.u16(8);
    e.method = f.u16(10);
    e.crc = f.u32(16);
    e.compressed_size = f.u32(20);
    e.uncompressed_size = f.u32(24);
    e.header_offset = f.u32(42);
    const auto raw_name = std::string_view(reinterpret_cast<const char*>(cd.data()) + at + kCentralHeaderSize, name_len);
    e.name = (e.flags & kFlagUtf8) ? platform::utf8_lossy(raw_name) : cp437_to_utf8(raw_name);
    const auto extra = std::span(cd).subspan(at + kCentralHeaderSize + name_len, extra_len);
    if (auto s = parse_extra(e, extra); !s) return Err{s.error()};
    if (e.header_offset > std::numeric_limits<std::uint64_t>::max() - dir.shift) {
      return invalid_archive("Invalid central directory header");
    }
    e.header_offset += dir.shift;
    entries.push_back(std::move(e));
    at += kCentralHeaderSize + name_len + extra_len + comment_len;
  }

  // Each entry's data must end before whatever comes next in the file: the
  // next local header, or the central directory. Two entries that share
  // bytes are refused when the first of them is opened.
  std::vector<std::uint64_t> starts;
  starts.reserve(entries.size());
  for (const auto& e : entries) starts.push_back(e.header_offset);
  std::sort(starts.begin(), starts.end());
  for (auto& e : entries) {
    auto next = std::upper_bound(starts.begin(), starts.end(), e.header_offset);
    const bool shared = std::distance(std::lower_bound(starts.begin(), starts.end(), e.header_offset), next) > 1;
    std::uint64_t limit = e.header_offset < dir.offset ? dir.offset : input.size();
    if (next != starts.end()) limit = std::min(limit, *next);
    e.limit = shared ? e.header_offset : limit;
  }
  return entries;
}

}  // namespace

std::unique_ptr<ArchiveInput> memory_input(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemoryInput>(bytes);
}

namespace {

// The end record is the last thing in the file, behind a comment of at most
// 64 KiB. Its signature may also turn up inside that comment, or in an
// entry's data, so the candidates are tried from the end backwards and the
// first whose central directory checks out is the one; when none does, the
// fault of the one nearest the end is reported.
Result<std::vector<CentralEntry>> read_directory(ArchiveInput& input) {
  const std::uint64_t file_size = input.size();
  if (file_size < kEndSize) return invalid_archive("Could not find EOCD");
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_offset = file_size - tail_size;
  if (auto s = read_exact(input, tail_offset, tail); !s) return Err{s.error()};
  const Fields tf(tail);

  std::optional<Err> first_error;
  for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (tf.u32(at) != kEndSig || at + kEndSize + tf.u16(at + 20) > tail_size) continue;
    auto entries = [&]() -> Result<std::vector<CentralEntry>> {
      auto dir = read_end_record(input, tf, at, tail_offset + at);
      if (!dir) return Err{dir.error()};
      if (auto s = locate_directory(input, *dir); !s) return Err{s.error()};
      return read_central_directory(input, *dir);
    }();
    if (entries) return entries;
    if (!first_error) first_error = Err{entries.error()};
  }
  if (first_error) return *first_error;
  return invalid_archive("Could not find EOCD");
}

}  // namespace

Result<Archive> open_zip_archive(std::unique_ptr<ArchiveInput> input) {
  auto entries = read_directory(*input);
  if (!entries) return Err{entries.error()};
  auto impl = std::make_unique<Archive::Impl>();
  impl->input = std::move(input);
  impl->entries = std::move(*entries);
  return Archive(std::move(impl));
}

std::size_t zip_entry_count(const Archive& archive) { return archive.impl().entries.size(); }

Result<Entry> open_zip_entry(Archive& archive, std::size_t index) {
  Archive::Impl& a = archive.impl();
  if (index >= a.entries.size()) return invalid_archive("Entry index out of range");
  const CentralEntry& e = a.entries[index];

  if (e.flags & kFlagEncrypted) return unsupported_archive("Password required to decrypt file");

  std::array<std::uint8_t, kLocalHeaderSize> local{};
  if (auto s = read_exact(*a.input, e.header_offset, local); !s) return Err{s.error()};
  const Fields lf(local);
  if (lf.u32(0) != kLocalHeaderSig) return invalid_archive("Invalid local file header");
  const std::uint64_t data_start = e.header_offset + kLocalHeaderSize + lf.u16(26) + lf.u16(28);
  if (data_start > a.input->size() || e.compressed_size > a.input->size() - data_start) return Err{kIoError};
  if (data_start + e.compressed_size > e.limit) return invalid_archive("Overlapping entries");

  if (!is_supported_method(e.method)) return unsupported_archive("Compression method not supported");
  if (e.has_aes) return Err{kWrongPassword};

#if defined(_WIN32)
  // Such a name would write to a device, into a stream of another file or
  // onto another entry; elsewhere it is an ordinary file name.
  if (const std::string_view fault = windows_name_fault(e.name); !fault.empty()) return invalid_archive(fault);
#endif

  auto impl = std::make_unique<Entry::Impl>();
  impl->record = &e;
  impl->source = std::make_unique<EntrySource>(*a.input, data_start, data_start + e.compressed_size);
  DecoderParams params{e.method, e.compressed_size, e.uncompressed_size, (e.flags & kFlagLzmaEndMarker) != 0};
  auto decoder = make_method_decoder(params, *impl->source, a.decoders);
  if (!decoder) return Err{decoder.error()};
  impl->decoder = std::move(*decoder);
  return Entry(std::move(impl));
}

const std::string& zip_entry_name(const Entry& entry) { return entry.impl().record->name; }

std::string zip_entry_safe_path(const Entry& entry) {
  return safe_relative_path(entry.impl().record->name, platform::kPathSeparator);
}

// Never writes more than the recorded size, so a stream that runs long cannot
// fill the disk. The checksum speaks first: a wrong size with a matching
// checksum means the record, not the data, is wrong, and is reported as such.
Status copy_zip_entry(Entry& entry, EntryOutput& out) {
  Entry::Impl& en = entry.impl();
  const CentralEntry& e = *en.record;
  std::array<std::uint8_t, kCopyBuffer> buffer;
  std::uint32_t crc = 0;
  std::uint64_t left = e.uncompressed_size;
  bool too_long = false;
  for (;;) {
    auto n = en.decoder->read(buffer);
    if (!n) return Err{n.error()};
    if (*n == 0) break;
    std::size_t keep = *n;
    if (keep > left) {
      keep = static_cast<std::size_t>(left);
      too_long = true;
    }
    crc = update_crc32(crc, std::span(buffer).first(keep));
    if (keep > 0) {
      if (auto s = out.write(std::span(buffer).first(keep)); !s) return s;
    }
    left -= keep;
    if (too_long) break;
  }
  if (crc != e.crc) return Err{kInvalidChecksum};
  if (too_long || left != 0) return invalid_archive("Entry size does not match its recorded size");
  return {};
}

}  // namespace zipread
