// The permission manifests carried beside the grants: the vocabulary of the
// host's core modules and services. Nothing reads them at run time; they are
// made from the command lists below by the allow/deny pair rule.
#include <cctype>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "config/app_context.h"

namespace config {
namespace {

// Splits on any run of whitespace, so "a  b\n" gives {"a", "b"} and an empty string gives no
// words, which is how the command sets with "" end up allowing nothing.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(std::move(w));
  return out;
}

// Turns command names into identifier form, e.g. "emit_to" to "emit-to", the spelling the default
// lists use, as in "allow-emit-to".
std::string dashed(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

// A named set of permission identifiers; its middle field is left empty.
host::PermissionGroup group(std::string identifier, std::vector<std::string> members) {
  return host::PermissionGroup{std::move(identifier), {}, std::move(members)};
}

// An unset scope stays distinct from an empty one; only the fs path entries and the opener URL
// entry pass a scope.
host::PermissionEntry entry(std::string identifier, std::vector<std::string> allowed,
                            std::vector<std::string> denied = {},
                            std::optional<std::vector<nlohmann::json>> scope = std::nullopt) {
  host::PermissionEntry e;
  e.identifier = std::move(identifier);
  e.allowed_commands = std::move(allowed);
  e.denied_commands = std::move(denied);
  e.allowed_scope = std::move(scope);
  return e;
}

void insert(host::PermissionManifest& manifest, host::PermissionEntry entry) {
  // Keys the entry by its own identifier, copied before the entry is moved into the map; emplace
  // leaves an existing identifier in place, so the first of two duplicates wins.
  const std::string key = entry.identifier;
  manifest.permissions.emplace(key, std::move(entry));
}

// "allow-<c>" allowing exactly c and "deny-<c>" denying exactly c, for every command.
void add_command_pairs(host::PermissionManifest& manifest, std::string_view commands) {
  // E.g. "host_version" gives "allow-host-version" allowing {"host_version"} and
  // "deny-host-version" denying it, the name core:app's defaults list.
  for (const std::string& c : words(commands)) {
    insert(manifest, entry("allow-" + dashed(c), {c}));
    insert(manifest, entry("deny-" + dashed(c), {}, {c}));
  }
}

// One manifest's source: its key, the space-separated commands that become allow/deny pairs, and
// the space-separated identifiers of its default set.
struct Module {
  std::string_view name;
  std::string_view commands;
  std::string_view defaults;
};

// The framework-version command of core:app is host_version here.
constexpr Module kModules[] = {
    {"core:app",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers identifier name "
     "remove_data_store set_app_theme set_dock_visibility version host_version",
     "allow-version allow-name allow-host-version allow-identifier allow-bundle-type"},
    {"core:event", "emit emit_to listen unlisten", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
     "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text "
     "allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname "
     "allow-basename allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_menu set_show_menu_on_left_click "
     "set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip "
     "allow-set-title allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools "
     "print reparent set_webview_auto_resize set_webview_background_color set_webview_focus "
     "set_webview_position set_webview_size set_webview_zoom webview_close webview_hide webview_position "
     "webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "available_monitors center close create current_monitor cursor_position destroy get_all_windows hide "
     "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated "
     "is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size "
     "primary_monitor request_user_attention scale_factor set_always_on_bottom set_always_on_top "
     "set_background_color set_badge_count set_badge_label set_closable set_content_protected "
     "set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_effects "
     "set_enabled set_focus set_fullscreen set_icon set_ignore_cursor_events set_max_size set_maximizable "
     "set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable set_shadow "
     "set_size set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title toggle_maximize "
     "unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused "
     "allow-is-decorated allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable "
     "allow-is-visible allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-internal-toggle-maximize"},
    {"dialog", "ask confirm message open save", "allow-ask allow-confirm allow-message allow-save allow-open"},
    {"opener", "open_path open_url reveal_item_in_dir", "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"shell", "execute kill open spawn stdin_write", "allow-open"},
};

// The 25 file-system commands, each given an allow/deny pair by fs_manifest.
constexpr std::string_view kFsCommands =
    "copy_file create exists fstat ftruncate lstat mkdir open read read_dir read_file read_text_file "
    "read_text_file_lines read_text_file_lines_next remove rename seek size stat truncate unwatch watch "
    "write write_file write_text_file";

// The 25 location groups; each yields three scope entries and six permission sets.
constexpr std::string_view kFsGroups =
    "app appcache appconfig appdata applocaldata applog audio cache config data desktop document download "
    "exe font home localdata log picture public resource runtime temp template video";

// The permissions of the file-system service that grant commands without a scope.
constexpr std::pair<std::string_view, std::string_view> kFsCommandSets[] = {
    {"create-app-specific-dirs", "mkdir scope-app-index"},
    {"read-app-specific-dirs-recursive",
     "read_dir read_file read_text_file read_text_file_lines read_text_file_lines_next exists "
     "scope-app-recursive"},
    {"read-all",
     "read_dir read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat "
     "lstat fstat exists watch unwatch"},
    {"read-dirs", "read_dir stat lstat fstat exists"},
    {"read-files",
     "read_file read open read_text_file read_text_file_lines read_text_file_lines_next seek stat lstat "
     "fstat exists"},
    {"read-meta", "read_dir stat lstat fstat exists size"},
    {"write-all", "mkdir create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    {"write-files", "create copy_file remove rename truncate ftruncate write write_file write_text_file"},
    {"deny-webview-data-linux", ""},
    {"deny-webview-data-windows", ""},
    {"scope", ""},
};

// "app" stands for five variables; any other group becomes one upper-cased variable, e.g.
// "localdata" gives "$LOCALDATA". The cast to unsigned char keeps std::toupper defined for bytes
// above 127.
std::vector<std::string> fs_variables(const std::string& group) {
  if (group == "app") return words("$APPCONFIG $APPDATA $APPLOCALDATA $APPCACHE $APPLOG");
  std::string upper = "$" + group;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {upper};
}

std::vector<nlohmann::json> path_scope(const std::vector<std::string>& variables, std::string_view suffix) {
  std::vector<nlohmann::json> scope;
  for (const std::string& v : variables) {
    scope.push_back(nlohmann::json::object({{"path", v}}));
    if (!suffix.empty()) scope.push_back(nlohmann::json::object({{"path", v + std::string(suffix)}}));
  }
  return scope;
}

// One {"url": pattern} object per pattern, in the given order.
std::vector<nlohmann::json> url_scope(std::initializer_list<std::string_view> patterns) {
  std::vector<nlohmann::json> scope;
  for (std::string_view p : patterns) scope.push_back(nlohmann::json::object({{"url", p}}));
  return scope;
}

host::PermissionManifest fs_manifest() {
  host::PermissionManifest fs;
  // The default set names two permission entries and "deny-default", a permission set built at the
  // end.
  fs.default_set = group("default", words("create-app-specific-dirs read-app-specific-dirs-recursive deny-default"));
  // The pairs must exist before the two overrides below: operator[] on a missing identifier would
  // make a blank entry that insert's emplace would then not replace.
  add_command_pairs(fs, kFsCommands);
  // Two allow permissions cover companion commands; their deny partners stay single.
  fs.permissions["allow-read-text-file-lines"].allowed_commands = words("read_text_file_lines read_text_file_lines_next");
  fs.permissions["allow-write-file"].allowed_commands = words("write_file open write");
  // Entries that allow command lists without a scope; the three with "" allow none.
  for (const auto& [identifier, commands] : kFsCommandSets) {
    insert(fs, entry(std::string(identifier), words(commands)));
  }
  for (const std::string& g : words(kFsGroups)) {
    const std::vector<std::string> variables = fs_variables(g);
    const std::string scope = "scope-" + g;
    insert(fs, entry(scope, {}, {}, path_scope(variables, "/*")));
    insert(fs, entry(scope + "-index", {}, {}, path_scope(variables, "")));
    insert(fs, entry(scope + "-recursive", {}, {}, path_scope(variables, "/**")));
    // Each set joins one command entry with one scope: allow-download-read is read-all plus
    // scope-download, its -recursive form takes scope-download-recursive, and the -meta sets use
    // read-meta with the index or recursive scope.
    const std::string allow = "allow-" + g;
    fs.permission_sets.emplace(allow + "-meta", group(allow + "-meta", {"read-meta", scope + "-index"}));
    fs.permission_sets.emplace(allow + "-meta-recursive",
                               group(allow + "-meta-recursive", {"read-meta", scope + "-recursive"}));
    fs.permission_sets.emplace(allow + "-read", group(allow + "-read", {"read-all", scope}));
    fs.permission_sets.emplace(allow + "-read-recursive",
                               group(allow + "-read-recursive", {"read-all", scope + "-recursive"}));
    fs.permission_sets.emplace(allow + "-write", group(allow + "-write", {"write-all", scope}));
    fs.permission_sets.emplace(allow + "-write-recursive",
                               group(allow + "-write-recursive", {"write-all", scope + "-recursive"}));
  }
  // Holds the two command-less deny entries inserted from kFsCommandSets.
  fs.permission_sets.emplace("deny-default",
                             group("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
  return fs;
}

}  // namespace

host::ManifestMap make_permission_manifests() {
  host::ManifestMap manifests;
  // The core manifest has no permissions of its own, only a default set naming each core module's
  // default set in "core:<module>:default" form.
  host::PermissionManifest core;
  core.default_set = group("default", words("core:path:default core:event:default core:window:default "
                                            "core:webview:default core:app:default core:image:default "
                                            "core:resources:default core:menu:default core:tray:default"));
  manifests.emplace("core", std::move(core));
  // Each module becomes a manifest under its own name, with its default set and allow/deny pairs
  // for every command.
  for (const Module& module : kModules) {
    host::PermissionManifest manifest;
    manifest.default_set = group("default", words(module.defaults));
    add_command_pairs(manifest, module.commands);
    manifests.emplace(std::string(module.name), std::move(manifest));
  }
  // Added after the loop because the opener manifest must already exist for at() to find it; this
  // is the entry that opener's defaults name as "allow-default-urls", limited to the four URL
  // patterns.
  manifests.at("opener").permissions.emplace(
      "allow-default-urls",
      entry("allow-default-urls", {}, {}, url_scope({"mailto:*", "tel:*", "http://*", "https://*"})));
  // The fs manifest is built separately because its scoped entries and permission sets do not fit
  // the Module pattern.
  manifests.emplace("fs", fs_manifest());
  return manifests;
}

}  // namespace config
