// What needs a process of its own: a GTK that cannot reach a display, the
// web view's storage across two runs, and GIO's default handlers under an
// environment of the test's own.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

Json last_json_line(const std::string& output) {
  const auto end = output.find_last_not_of('\n');
  if (end == std::string::npos) return Json();
  const auto start = output.rfind('\n', end);
  return Json::parse(output.substr(start == std::string::npos ? 0 : start + 1, end + 1), nullptr, false);
}

TEST(DisplayTest, InitializeFailsWithoutADisplay) {
  struct Case {
    std::optional<std::string> display;
    std::string error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "cannot open display"},
      {":4242", "cannot open display: :4242"},  // nothing listens there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display.value_or("unset"));
    const CommandResult child = run_child({"--child=no-display"}, {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}});
    ASSERT_EQ(child.exit_code, 0) << child.output;
    const Json out = last_json_line(child.output);
    EXPECT_EQ(out["initialized"], false);
    EXPECT_EQ(out["error"], c.error);
  }
}

// Two runs with the same home and XDG folders: in private mode the second
// finds nothing of the first; with shared storage (the control) it does, so
// the probe itself can see what a run leaves behind.
TEST(PrivateModeTest, StorageDoesNotOutliveTheRun) {
  ensure_display();
  for (const std::string mode : {"private", "shared"}) {
    SCOPED_TRACE(mode);
    const std::string home = make_temp_folder("home-" + mode);
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home},
        {"XDG_DATA_HOME", home + "/data"},
        {"XDG_CACHE_HOME", home + "/cache"},
        {"XDG_CONFIG_HOME", home + "/config"},
    };
    Json runs[2];
    for (Json& run : runs) {
      const CommandResult child = run_child({"--child=storage", mode}, env);
      ASSERT_EQ(child.exit_code, 0) << child.output;
      run = last_json_line(child.output);
      ASSERT_EQ(run["created"], true) << run.dump();
      ASSERT_EQ(run["timed_out"], false) << run.dump();
      ASSERT_FALSE(run["storage"].contains("error")) << run.dump();
    }
    EXPECT_EQ(runs[0]["storage"]["before"], nullptr);
    EXPECT_EQ(runs[0]["storage"]["after"], "kept");
    EXPECT_EQ(runs[1]["storage"]["before"], mode == "private" ? Json(nullptr) : Json("kept"));
  }
}

}  // namespace
}  // namespace gtktest
