/*
 * Answers access questions from the resolved grants: find_grants filters a command's allowed
 * entries by origin and labels, and the scope getters convert a stored scope once with the
 * caller's converter and then serve it from a cache. Every method takes the one mutex in State,
 * and the converter runs while it is held, so a converter calling back into these getters would
 * lock that mutex again.
 */
#include "host/access.h"

namespace host {
namespace {

// A local grant admits only local origins; a remote grant admits only a remote origin whose URL
// its pattern matches, and none when it has no pattern.
bool context_matches(const ExecutionContext& context, const Origin& origin) {
  if (context.local) return origin.local;
  return !origin.local && context.remote_url && context.remote_url->matches(origin.url);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string not_allowed_text(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not allowed by ACL";
}

AccessRules::AccessRules(ManifestMap manifests, ResolvedGrants grants) : state_(std::make_unique<State>()) {
  state_->manifests = std::move(manifests);
  state_->grants = std::move(grants);
}

std::optional<std::vector<AllowedCommand>> AccessRules::find_grants(std::string_view command_key,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const Origin& origin) const {
  std::lock_guard guard(state_->lock);
  const std::string key(command_key);
  const ResolvedGrants& grants = state_->grants;
  // Any deny entry for the key wins, whatever its windows or context.
  if (grants.denied_commands.contains(key)) return std::nullopt;
  const auto found = grants.allowed_commands.find(key);
  if (found == grants.allowed_commands.end()) return std::nullopt;
  std::vector<AllowedCommand> kept;
  for (const AllowedCommand& entry : found->second) {
    if (!context_matches(entry.context, origin)) continue;
    // A match on either label is enough; an entry with both lists empty never matches.
    if (any_matches(entry.windows, window_label) || any_matches(entry.webviews, webview_label)) {
      kept.push_back(entry);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

bool AccessRules::app_commands_gated() const {
  std::lock_guard guard(state_->lock);
  return state_->grants.app_commands_gated;
}

AccessRules::CachedScope AccessRules::command_scope(std::uint64_t id, const ScopeConverter& convert) const {
  std::lock_guard guard(state_->lock);
  if (const auto hit = state_->command_cache.find(id); hit != state_->command_cache.end()) return hit->second;
  const auto scope = state_->grants.command_scopes.find(id);
  // Unknown ids are not cached; each such call searches again and returns null.
  if (scope == state_->grants.command_scopes.end()) return nullptr;
  CachedScope converted = convert(scope->second);
  state_->command_cache.emplace(id, converted);
  return converted;
}

AccessRules::CachedScope AccessRules::global_scope(const std::string& service,
                                                   const ScopeConverter& convert) const {
  std::lock_guard guard(state_->lock);
  if (const auto hit = state_->global_cache.find(service); hit != state_->global_cache.end()) return hit->second;
  const auto scope = state_->grants.global_scopes.find(service);
  // A service without a global scope still has an empty scope converted and cached.
  CachedScope converted = convert(scope == state_->grants.global_scopes.end() ? CommandScope{} : scope->second);
  state_->global_cache.emplace(service, converted);
  return converted;
}

}  // namespace host
