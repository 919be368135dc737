// The read-only start-up record the host builds itself from. It is assembled
// once, before the host exists, and handed over whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/access.h"
#include "host/assets.h"
#include "host/url.h"
#include "host/window.h"
#include "platform/result.h"

namespace host {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, without "-"
  std::string build;  // build metadata, without "+"
};

platform::Result<SemVer> parse_semver(std::string_view text);

struct PackageDetails {
  std::string product_name;
  std::string version_text;
  std::string identifier;  // the web view's data folder is named after it
  SemVer version;
  // Constant texts, referenced where they lie.
  std::string_view package_name;
  std::string_view authors;
  std::string_view description;
};

struct SecurityPolicy {
  // No policy at all: nothing is added to served pages, no header is sent.
  std::optional<std::string> content_security_policy;
  std::optional<std::string> dev_content_security_policy;
  bool rewrite_page_policy = true;
  bool freeze_prototype = false;
  bool local_file_protocol = false;
  std::vector<std::string> local_file_scope;
  bool isolation_page = false;
  std::vector<std::string> capabilities;
};

struct BuildSettings {
  std::string frontend_dist;  // relative to the native project folder
  Url dev_url;                // never loaded by a built program
  std::vector<std::string> icons;
};

// Everything not listed here is absent: no application icon bytes of their
// own, no tray icon, no plug-in settings or scripts, no page-global object.
struct AppContext {
  PackageDetails package;
  std::vector<WindowSettings> windows;
  SecurityPolicy security;
  BuildSettings build;
  WindowIcon default_window_icon;
  std::unique_ptr<AssetSource> assets;
  std::unique_ptr<AccessRules> access;
};

}  // namespace host
