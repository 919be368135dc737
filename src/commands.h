// The bodies of the application's own commands. Each returns its success value
// or its error text exactly as the page receives it.
#pragma once

#include <stop_token>
#include <string>

#include "host/call.h"
#include "net/http.h"
#include "platform/result.h"

namespace installer {

inline constexpr const char* kProductName = "Corlix Mail";
inline constexpr const char* kProductExeName = "Corlix Mail.exe";

// Where install_app fetches the archive from and what it must hash to.
struct ArchiveSource {
  std::string url;
  std::string sha256;
  net::Limits limits;
};

// The compiled-in ARCHIVE_URL and ARCHIVE_SHA256.
ArchiveSource compiled_archive_source();

// Once `stop` is raised the download is abandoned, or the extraction ends
// after the entry being written; the call then fails.
platform::Status install_app(const host::AppHandle& app, const std::string& install_path,
                             const ArchiveSource& source = compiled_archive_source(), std::stop_token stop = {});

platform::Result<std::string> get_default_install_path();
platform::Status kill_process(const std::string& process_name);
platform::Status enable_autostart(const std::string& app_path, const std::string& app_name);
platform::Status save_autorun_setting(const std::string& path, bool autorun);
platform::Status create_shortcut(const std::string& app_path, const std::string& shortcut_name);
void register_in_apps(const std::string& install_path, const std::string& version);

}  // namespace installer
