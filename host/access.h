// The access authority: which built-in commands the page may call, from which
// window and with which scope. Built once at start and read-only afterwards,
// apart from the scope caches that services fill on first use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/glob.h"

namespace host {

// ---- carried permission manifests (held only; no check reads them) ----

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> permission_sets;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// ---- resolved grants ----

// Where the calling page came from: served by the host from its asset table,
// or any other address.
struct Origin {
  bool local = true;
  std::string url;  // remote pages only
};

struct ExecutionContext {
  bool local = true;
  std::optional<GlobPattern> remote_url;  // remote grants only
};

struct AllowedCommand {
  ExecutionContext context;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct ResolvedGrants {
  std::map<std::string, std::vector<AllowedCommand>> allowed_commands;
  std::map<std::string, std::vector<AllowedCommand>> denied_commands;
  std::map<std::uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;
  bool app_commands_gated = false;
};

// The refusal of a call that the grants do not let through.
std::string not_allowed_text(std::string_view command_key);

// "Command {command} not found": the answer to a name that nothing handles.
std::string not_found_text(std::string_view command);

class AccessRules {
 public:
  // A scope converted into a service's own entry type; services downcast.
  using CachedScope = std::shared_ptr<const void>;
  using ScopeConverter = std::function<CachedScope(const CommandScope&)>;

  AccessRules(ManifestMap manifests, ResolvedGrants grants);

  // The entries that let the call through, or nothing when access is not
  // granted. The key is compared exactly as sent (letter case counts).
  std::optional<std::vector<AllowedCommand>> find_grants(std::string_view command_key,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const Origin& origin) const;

  bool app_commands_gated() const;

  // The converted form of command scope `id` (nothing when there is no such
  // scope), converting and caching it on first use.
  CachedScope command_scope(std::uint64_t id, const ScopeConverter& convert) const;
  // The converted global scope of `service`; an empty scope when none is set.
  CachedScope global_scope(const std::string& service, const ScopeConverter& convert) const;

  const ManifestMap& manifests() const { return state_->manifests; }
  const ResolvedGrants& grants() const { return state_->grants; }

 private:
  struct State {
    ManifestMap manifests;
    ResolvedGrants grants;
    mutable std::mutex lock;
    mutable std::map<std::uint64_t, CachedScope> command_cache;
    mutable std::map<std::string, CachedScope> global_cache;
  };
  std::unique_ptr<State> state_;
};

}  // namespace host
