// install_app: download the application archive, check its digest, extract it
// into the install folder and report each entry to the page.
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "src/commands.h"
#include "zip/io.h"
#include "zip/zip.h"

namespace installer {

namespace {

constexpr const char* kArchiveFileName = "app-5.zip";
constexpr const char* kProgressEvent = "install_progress";
constexpr const char* kCompleteEvent = "install_complete";
constexpr const char* kDigestMismatch = "The downloaded archive does not match its expected SHA-256 digest";
constexpr const char* kEmptyInstallPath = "The install folder is empty";
constexpr const char* kRelativeInstallPath = "The install folder must be an absolute path";
constexpr const char* kStopped = "The installation was stopped";

// The percentage after entry `index` of `count`; the last entry gives 100.
std::uint8_t progress_after(std::size_t index, std::size_t count) {
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(index) + 1) * 100 / static_cast<std::uint64_t>(count));
}

platform::Status extract_entry(zipread::Archive& archive, std::size_t index, platform::ConfinedFolder& install) {
  platform::Result<zipread::Entry> entry = zipread::open_zip_entry(archive, index);
  if (!entry) return platform::Err{entry.error()};

  // Relative to the install folder, which never lets a link planted inside
  // it carry a write elsewhere.
  const std::string output = zipread::zip_entry_safe_path(*entry);
  // Only "/" marks a folder: a name ending in "\" is a file.
  const std::string& name = zipread::zip_entry_name(*entry);
  if (!name.empty() && name.back() == '/') return install.create_folder_tree(output);

  if (const auto parent = platform::parent_path(output)) {
    if (platform::Status made = install.create_folder_tree(*parent); !made) return made;
  }
  platform::Result<platform::File> file = install.create_for_writing(output);
  if (!file) return platform::Err{file.error()};
  // On a failed copy the file goes out of scope here and closes with what it
  // holds so far.
  if (platform::Status copied = zipread::copy_zip_entry(*entry, *file); !copied) return copied;
  return file->close();
}

}  // namespace

ArchiveSource compiled_archive_source() {
  return ArchiveSource{INSTALLER_ARCHIVE_URL, INSTALLER_ARCHIVE_SHA256, net::Limits{}};
}

platform::Status install_app(const host::AppHandle& app, const std::string& install_path,
                             const ArchiveSource& source, std::stop_token stop) {
  // An empty or relative folder would put the program under whatever the
  // current folder happens to be, so such a folder is refused up front.
  if (install_path.empty()) return platform::Err{kEmptyInstallPath};
  if (!platform::is_absolute_path(install_path)) return platform::Err{kRelativeInstallPath};

  platform::Result<std::string> temp = platform::temp_folder();
  if (!temp) return platform::Err{temp.error()};
  const std::string archive_path = platform::join_path(*temp, kArchiveFileName);

  // The body stays in memory until we return; it is what was saved and hashed.
  platform::Result<std::vector<std::uint8_t>> body = net::http_get_blocking(source.url, source.limits, stop);
  if (!body) return platform::Err{body.error()};
  const std::span<const std::uint8_t> saved(*body);
  if (platform::Status written = platform::write_whole_file(archive_path, saved); !written) return written;

  platform::Result<std::string> digest = platform::sha256_hex(saved);
  if (!digest) return platform::Err{digest.error()};
  if (!platform::sha256_hex_matches(*digest, source.sha256)) return platform::Err{kDigestMismatch};

  // The saved copy is held open until we return (on Windows that keeps
  // others from writing to it meanwhile). What is extracted is the body the
  // digest was computed over, never the file read back: that could have been
  // changed since.
  platform::Result<platform::File> archive_file = platform::open_for_reading(archive_path);
  if (!archive_file) return platform::Err{archive_file.error()};
  platform::Result<zipread::Archive> archive = zipread::open_zip_archive(zipread::memory_input(saved));
  if (!archive) return platform::Err{archive.error()};
  const std::size_t count = zipread::zip_entry_count(*archive);

  if (stop.stop_requested()) return platform::Err{kStopped};
  if (platform::Status made = platform::create_folder_tree(install_path); !made) return made;
  platform::Result<platform::ConfinedFolder> install = platform::open_confined_folder(install_path);
  if (!install) return platform::Err{install.error()};

  for (std::size_t i = 0; i < count; ++i) {
    // Between entries only, so that every file written is whole and closed.
    if (stop.stop_requested()) return platform::Err{kStopped};
    if (platform::Status extracted = extract_entry(*archive, i, *install); !extracted) return extracted;
    app.emit_event(kProgressEvent, host::Json(progress_after(i, count)));
  }
  app.emit_event(kCompleteEvent, host::Json(install_path));
  return {};
}

}  // namespace installer
