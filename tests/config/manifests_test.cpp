/*
 * Checks the permission manifests the installer compiles in. They must be fourteen manifests in a
 * fixed order with set counts of permissions, sets and default members. Each allow- command
 * permission must have a deny- partner, default sets may name only what exists, and the
 * file-system manifest must have its given scopes and sets. Each test reads a map freshly built by
 * make_permission_manifests.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "config/app_context.h"

namespace {

using nlohmann::json;

class Manifests : public testing::Test {
 protected:
  const host::ManifestMap manifests = config::make_permission_manifests();
};

// The listed counts add up to 473 permissions, and all 151 sets belong to fs.
TEST_F(Manifests, FourteenWithTheirSizes) {
  struct Size {
    const char* name;
    std::size_t permissions, sets, defaults;
  } sizes[] = {
      {"core", 0, 0, 9},          {"core:app", 24, 0, 5},    {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},   {"core:menu", 44, 0, 22},  {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11}, {"core:webview", 36, 0, 4},
      {"core:window", 148, 0, 26}, {"dialog", 10, 0, 5},     {"fs", 136, 151, 3},
      {"opener", 7, 0, 3},        {"shell", 10, 0, 1},
  };
  ASSERT_EQ(manifests.size(), std::size(sizes));
  std::size_t permissions = 0, sets = 0;
  // Walks the map in step with the list, so a manifest out of place fails the name check.
  auto it = manifests.begin();
  for (const Size& s : sizes) {
    EXPECT_EQ(it->first, s.name);  // the map's order is the listed order
    const host::PermissionManifest& m = it->second;
    EXPECT_EQ(m.permissions.size(), s.permissions) << s.name;
    EXPECT_EQ(m.permission_sets.size(), s.sets) << s.name;
    ASSERT_TRUE(m.default_set.has_value()) << s.name;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->members.size(), s.defaults) << s.name;
    EXPECT_FALSE(m.global_scope_schema.has_value());
    permissions += m.permissions.size();
    sets += m.permission_sets.size();
    ++it;
  }
  EXPECT_EQ(permissions, 473u);
  EXPECT_EQ(sets, 151u);
}

TEST_F(Manifests, CommandPermissionsComeInPairs) {
  for (const auto& [name, m] : manifests) {
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description || p.denied_scope || p.platforms || p.version) << name << " " << id;
      // Only allow- permissions with commands are checked. Their first command gives the name:
      // read_text_file_lines must be allow-read-text-file-lines.
      if (!id.starts_with("allow-") || p.allowed_commands.empty()) continue;
      // The partner denies exactly the command the name comes from.
      const std::string command = p.allowed_commands.front();
      std::string dashed = command;
      std::replace(dashed.begin(), dashed.end(), '_', '-');
      EXPECT_EQ(id, "allow-" + dashed) << name;
      // substr(6) drops the six characters of "allow-", so allow-write-file looks up
      // deny-write-file, which must deny exactly write_file and allow nothing.
      const auto deny = m.permissions.find("deny-" + id.substr(6));
      ASSERT_NE(deny, m.permissions.end()) << name << " " << id;
      EXPECT_EQ(deny->second.denied_commands, std::vector<std::string>{command}) << name << " " << id;
      EXPECT_TRUE(deny->second.allowed_commands.empty());
      // fs permissions may allow several commands, as allow-write-file does; those in every other
      // manifest allow exactly one.
      if (name != "fs") {
        EXPECT_EQ(p.allowed_commands.size(), 1u) << name << " " << id;
      }
    }
  }
  const auto& fs = manifests.at("fs").permissions;
  EXPECT_EQ(fs.at("allow-read-text-file-lines").allowed_commands,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(fs.at("allow-write-file").allowed_commands, (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(manifests.at("core:app").permissions.count("allow-host-version"), 1u);
}

TEST_F(Manifests, DefaultSetsNameWhatExists) {
  for (const auto& [name, m] : manifests) {
    for (const std::string& member : m.default_set->members) {
      // Core's members are other manifests' default sets: "core:app:default" without its
      // eight-character ":default" suffix leaves "core:app", which must be a manifest.
      if (name == "core") {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        EXPECT_EQ(manifests.count(member.substr(0, member.size() - 8)), 1u) << member;
      } else {
        EXPECT_TRUE(m.permissions.contains(member) || m.permission_sets.contains(member)) << name << " " << member;
      }
    }
  }
}

// Each member of an fs set must be a permission, never another set.
TEST_F(Manifests, FileSystemScopesAndSets) {
  const host::PermissionManifest& fs = manifests.at("fs");
  EXPECT_EQ(fs.permissions.at("scope-download-recursive").allowed_scope,
            (std::vector<json>{json{{"path", "$DOWNLOAD"}}, json{{"path", "$DOWNLOAD/**"}}}));
  EXPECT_EQ(fs.permissions.at("scope-app").allowed_scope->size(), 10u);
  EXPECT_EQ(fs.permissions.at("scope-app-index").allowed_scope->front(), (json{{"path", "$APPCONFIG"}}));
  EXPECT_EQ(fs.permission_sets.at("allow-download-read").members,
            (std::vector<std::string>{"read-all", "scope-download"}));
  EXPECT_EQ(fs.permission_sets.at("deny-default").members,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(fs.permissions.at("create-app-specific-dirs").allowed_commands,
            (std::vector<std::string>{"mkdir", "scope-app-index"}));
  for (const auto& [id, set] : fs.permission_sets) {
    for (const std::string& member : set.members) EXPECT_TRUE(fs.permissions.contains(member)) << id << " " << member;
  }
  EXPECT_EQ(manifests.at("opener").permissions.at("allow-default-urls").allowed_scope->size(), 4u);
}

}  // namespace
