/*
 * Checks the two lookups of host::AccessRules. find_grants picks the grant entries for a command
 * key that match the caller's window or web view label and its origin. The scope cache runs a
 * caller's converter at most once per scope and hands back the same shared result afterwards. Each
 * test builds ResolvedGrants by hand with the helpers below and reads the rules only through these
 * public calls.
 */
#include "host/access.h"

#include <gtest/gtest.h>

namespace {

// value() is taken without a check, so every pattern passed here must parse.
host::GlobPattern glob(const char* text) { return host::GlobPattern::parse(text).value(); }

// With `remote` set, the grant covers only non-local origins whose URL the pattern matches.
// Without it, the context keeps its default, local one.
host::AllowedCommand grant(std::vector<const char*> windows, std::vector<const char*> webviews = {},
                           std::optional<const char*> remote = std::nullopt) {
  host::AllowedCommand g;
  for (const char* w : windows) g.windows.push_back(glob(w));
  for (const char* w : webviews) g.webviews.push_back(glob(w));
  if (remote) {
    g.context.local = false;
    g.context.remote_url = glob(*remote);
  }
  return g;
}

TEST(FindGrants, MatchesOriginAndLabels) {
  host::ResolvedGrants grants;
  // The second entry can match by web view label alone: window "other" fails "tool-*", but web
  // view "panel" matches, so that case still finds one entry.
  grants.allowed_commands["plugin:a|x"] = {grant({"main"}), grant({"tool-*"}, {"panel"})};
  grants.allowed_commands["plugin:a|remote"] = {grant({"main"}, {}, "https://corlix.example/*")};
  grants.allowed_commands["plugin:a|both"] = {grant({"*"})};
  // The same key is in both maps. Its case expects 0 entries, which shows that a deny removes
  // access even when an allow entry matches.
  grants.denied_commands["plugin:a|both"] = {grant({"*"})};
  const host::AccessRules rules({}, std::move(grants));

  const host::Origin local{};
  const host::Origin remote{false, "https://corlix.example/app"};
  const host::Origin elsewhere{false, "https://other.example/"};
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    const host::Origin& origin;
    std::size_t entries;  // 0: no access
  } cases[] = {
      {"plugin:a|x", "main", "main", local, 1},
      {"plugin:a|x", "tool-1", "tool-1", local, 1},
      {"plugin:a|x", "other", "panel", local, 1},  // by the web view's label
      {"plugin:a|x", "other", "other", local, 0},
      {"plugin:a|x", "main", "main", remote, 0},
      {"plugin:a|remote", "main", "main", remote, 1},
      {"plugin:a|remote", "main", "main", elsewhere, 0},
      {"plugin:a|remote", "main", "main", local, 0},
      {"plugin:a|both", "main", "main", local, 0},  // denied wins
      {"plugin:a|missing", "main", "main", local, 0},
  };
  // An empty result means no access and is counted as 0. Otherwise the count is the number of
  // matching entries.
  for (const Case& c : cases) {
    const auto found = rules.find_grants(c.key, c.window, c.webview, c.origin);
    EXPECT_EQ(found ? found->size() : 0u, c.entries) << c.key << " " << c.window << " " << c.webview;
  }
}

TEST(ScopeCache, ConvertsEachScopeOnceAndEmptyWhenUnset) {
  host::ResolvedGrants grants;
  grants.command_scopes[1] = host::CommandScope{{nlohmann::json{{"path", "**"}}}, {}};
  const host::AccessRules rules({}, std::move(grants));
  // conversions counts converter runs. Scope 1 converts once because its second lookup is cached.
  // Scope 2 is unset, gives null and does not convert. The unset global "opener" converts once
  // from an empty scope, so allow.size() is 0, and its second call is cached. The total is 2.
  int conversions = 0;
  const auto convert = [&](const host::CommandScope& scope) -> host::AccessRules::CachedScope {
    ++conversions;
    return std::make_shared<std::size_t>(scope.allow.size());
  };
  const auto first = rules.command_scope(1, convert);
  const auto second = rules.command_scope(1, convert);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*std::static_pointer_cast<const std::size_t>(first), 1u);
  EXPECT_EQ(rules.command_scope(2, convert), nullptr);
  EXPECT_EQ(*std::static_pointer_cast<const std::size_t>(rules.global_scope("opener", convert)), 0u);
  rules.global_scope("opener", convert);
  EXPECT_EQ(conversions, 2);
}

}  // namespace
