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

void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A desktop of the test's own: one program, registered as the default for
// plain text and for the "corlixprobe:" scheme, that writes down what it was
// asked to open.
TEST(OpenerTest, OpensPathsAndAddressesWithTheDefaultProgram) {
  const std::string root = make_temp_folder("opener");
  const std::string opened = root + "/opened.txt";
  write_file(root + "/probe.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened + "'\n");
  std::filesystem::permissions(root + "/probe.sh", std::filesystem::perms::owner_all);
  write_file(root + "/data/applications/corlix-probe.desktop",
             "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + root +
                 "/probe.sh %u\nMimeType=text/plain;x-scheme-handler/corlixprobe;\n");
  write_file(root + "/config/mimeapps.list",
             "[Default Applications]\ntext/plain=corlix-probe.desktop\n"
             "x-scheme-handler/corlixprobe=corlix-probe.desktop\n");
  write_file(root + "/notes and more.txt", "plain text\n");

  const CommandResult child = run_child(
      {"--child=open", root + "/notes and more.txt", "corlixprobe://open?x=1", root + "/missing.txt"},
      {{"HOME", root},
       {"XDG_DATA_HOME", root + "/data"},
       {"XDG_CONFIG_HOME", root + "/config"},
       {"XDG_DATA_DIRS", "/usr/share"},
       {"XDG_CONFIG_DIRS", root + "/no-system-config"},
       {"LANG", "C"},
       {"LC_ALL", "C"}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  const Json results = last_json_line(child.output);
  ASSERT_EQ(results.size(), 3u) << child.output;
  EXPECT_EQ(results[0], Json({{"ok", true}}));
  EXPECT_EQ(results[1], Json({{"ok", true}}));
  EXPECT_EQ(results[2]["ok"], false);
  EXPECT_THAT(results[2]["error"].get<std::string>(), testing::HasSubstr(root + "/missing.txt"));
  EXPECT_THAT(results[2]["error"].get<std::string>(), testing::HasSubstr("No such file or directory"));

  // The program runs on its own; wait for both of its notes. GIO hands a
  // local file's URI on as the plain path.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (lines_of(opened).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(lines_of(opened), testing::UnorderedElementsAre(root + "/notes and more.txt",
                                                              "corlixprobe://open?x=1"));
}

}  // namespace
}  // namespace gtktest
