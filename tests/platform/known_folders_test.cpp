/*
 * Checks local_data_folder against the XDG rule for the data folder. An absolute XDG_DATA_HOME is
 * used as given; otherwise the result is .local/share under an absolute HOME. No folder comes back
 * when HOME is unset, empty or relative.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "tests/support/fake_programs.h"

namespace platform {
namespace {

using testsupport::ScopedEnv;

TEST(LocalDataFolder, IsTheXdgDataFolder) {
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/user", "/home/user", "/data/user"},
      {std::nullopt, "/home/user", "/home/user/.local/share"},
      {"", "/home/user", "/home/user/.local/share"},
      {"relative/data", "/home/user", "/home/user/.local/share"},
      {std::nullopt, "/home/user/", "/home/user/.local/share"},
      {std::nullopt, "/", "/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home/user", std::nullopt},
      {"relative/data", "home/user", std::nullopt},
      {"/data/\xff\xfe", "/home/user", "/data/\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    // The rows carry no labels, so the trace names each case by its two variables in any failure.
    SCOPED_TRACE(c.xdg_data_home.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    // Both ScopedEnv objects live for one iteration only, so each case starts from its own
    // environment.
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(local_data_folder(), c.expected);
  }
}

}  // namespace
}  // namespace platform
