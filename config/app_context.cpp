/*
 * Assembles the installer's start-up record from compiled-in constants: package identity, one
 * fixed main window, build paths and icons, a default security policy, embedded page assets,
 * access rules and the window icon. The access rules pair the permission manifests with grants in
 * which each allowed command is limited to local context and to windows matching "main", and one
 * command is also tied to a path scope. Text that must be parsed, the dev URL and the version,
 * goes through unwrap, which throws, so a bad constant ends start-up instead of leaving a
 * half-built record.
 */
#include "config/app_context.h"

#include <stdexcept>
#include <string_view>

namespace config {
namespace {

// The compiled-in values always parse; if one ever does not, the start-up
// thread must end abnormally so that start-up reports it.
template <class T>
T unwrap(platform::Result<T> result) {
  if (!result) throw std::runtime_error("called `Result::unwrap()` on an `Err` value: " + result.error());
  return std::move(result).value();
}

constexpr std::string_view kProductName = "CorlixMailSetup";
// Used both as text and, parsed, as the semantic version, so the two cannot disagree.
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.installer.app";
constexpr std::string_view kPackageName = "installer";
constexpr std::string_view kAuthors = "you";
constexpr std::string_view kDescription = "A Corlix Mail installer";
constexpr std::string_view kDevUrl = "http://localhost:5173/";

host::WindowSettings main_window() {
  host::WindowSettings w;
  w.label = "main";
  w.start_page = "index.html";
  w.title = "Corlix Mail Setup";
  w.width = 1380.0;
  w.height = 840.0;
  w.center = true;
  w.create = true;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.visible = true;
  w.focus = true;
  w.decorations = true;
  w.shadow = true;
  w.incognito = true;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.javascript_enabled = true;
  return w;
}

// A number links the entry to the command scope with that id in command_scopes; the default leaves
// it unlinked.
host::AllowedCommand local_main_window(std::optional<std::uint64_t> scope = std::nullopt) {
  host::AllowedCommand entry;
  entry.context.local = true;
  entry.windows.push_back(unwrap(host::GlobPattern::parse("main")));
  entry.scope_id = scope;
  return entry;
}

}  // namespace

host::ResolvedGrants make_resolved_grants() {
  // Key and number of grant entries; two keys were granted by two permissions each.
  constexpr std::pair<std::string_view, int> kGranted[] = {
      {"plugin:dialog|ask", 1},    {"plugin:dialog|confirm", 1}, {"plugin:dialog|message", 1},
      {"plugin:dialog|open", 2},   {"plugin:dialog|save", 1},    {"plugin:event|emit", 1},
      {"plugin:event|emit_to", 1}, {"plugin:event|listen", 2},   {"plugin:event|unlisten", 1},
      {"plugin:opener|open_url", 1}, {"plugin:window|destroy", 1},
  };
  host::ResolvedGrants grants;
  for (const auto& [key, entries] : kGranted) {
    // operator[] creates each key's list; keys with 2 get two identical entries, 13 entries over
    // the 11 keys.
    auto& list = grants.allowed_commands[std::string(key)];
    for (int i = 0; i < entries; ++i) list.push_back(local_main_window());
  }
  // open_path alone is linked to scope 1, whose first list holds the single path pattern "**".
  grants.allowed_commands["plugin:opener|open_path"].push_back(local_main_window(1));
  grants.command_scopes.emplace(1, host::CommandScope{{nlohmann::json::object({{"path", "**"}})}, {}});
  grants.app_commands_gated = false;
  return grants;
}

host::AppContext build_app_context() {
  host::AppContext context;
  context.package.product_name = std::string(kProductName);
  context.package.version_text = std::string(kVersion);
  context.package.identifier = std::string(kIdentifier);
  context.windows.push_back(main_window());

  context.build.dev_url = unwrap(host::parse_url(kDevUrl));
  context.build.frontend_dist = "../dist";
  context.build.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  context.security = host::SecurityPolicy{};

  // The generated asset table is passed to EmbeddedAssets, which the record owns through
  // unique_ptr.
  context.assets = std::make_unique<host::EmbeddedAssets>(embedded_asset_table());

  context.package.version = unwrap(host::parse_semver(kVersion));
  context.package.package_name = kPackageName;
  context.package.authors = kAuthors;
  context.package.description = kDescription;

  context.access = std::make_unique<host::AccessRules>(make_permission_manifests(), make_resolved_grants());

  context.default_window_icon = host::WindowIcon{window_icon_rgba(), 256, 256};
  return context;
}

}  // namespace config
