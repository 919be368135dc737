// The window as the X server and other X clients see it: title, size,
// position, frame functions, icon, what is drawn, zoom keys, and the
// title-bar close.
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/gtk/gui_support.h"
#include "tests/gtk/x11_probe.h"

namespace gtktest {
namespace {

// A block of the product's green at the top left, so the screenshot can be
// checked at a known place, and counters for the input the page receives.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><style>
  html, body { margin: 0; background: #1b2230; color: #fff; font: 32px sans-serif; }
  #mark { width: 200px; height: 200px; background: #0df189; }
</style></head>
<body><div id="mark"></div><p>Corlix Mail Setup</p><script>
  const seen = { keys: 0, wheels: 0 };
  addEventListener('keydown', (e) => { if (e.ctrlKey) seen.keys++; });
  addEventListener('wheel', (e) => { if (e.ctrlKey) seen.wheels++; });
  window.probe = () => window.__hostTransport.invoke('report', {
    name: 'zoom', innerWidth, innerHeight, keys: seen.keys, wheels: seen.wheels });
  requestAnimationFrame(() => requestAnimationFrame(() =>
    window.__hostTransport.invoke('ready', {})));
</script></body></html>
)HTML";

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

Geometry parse_xwininfo(const std::string& text) {
  Geometry g;
  auto field = [&](const char* name) {
    std::smatch m;
    const std::regex re(std::string(name) + R"(:\s+(-?\d+))");
    return std::regex_search(text, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = field("Absolute upper-left X");
  g.y = field("Absolute upper-left Y");
  g.width = field("Width");
  g.height = field("Height");
  return g;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// What the X side saw, gathered on a thread of its own while the window's
// loop keeps running on the test's thread.
struct Observed {
  std::string window_ids;
  Geometry geometry;
  WindowProperties properties;
  std::string centre_of_mark;  // the screenshot's pixel inside the green block
  int colours = 0;
};

TEST(WindowTest, ShowsTheInstallerWindowAndClosesFromTheTitleBar) {
  ensure_display();
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", kPage, "text/html");
  const std::vector<std::uint8_t> icon_pixels = test_icon_pixels();
  const host::WindowIcon icon{icon_pixels, 256, 256};
  const std::string shot = make_temp_folder("window") + "/window.png";

  Observed seen;
  std::thread observer;
  std::promise<void> probed;
  host.on_other = [&](const PageMessage& m) {
    const std::string cmd = m.message["cmd"];
    if (cmd == "probed") {
      probed.set_value();
      return;
    }
    if (cmd != "ready") return;
    observer = std::thread([&] {
      const auto search = run_command({"/usr/bin/xdotool", "search", "--name", "^Corlix Mail Setup$"});
      seen.window_ids = trimmed(search.output);
      if (seen.window_ids.empty() || seen.window_ids.find('\n') != std::string::npos) {
        backend->post_to_window_thread([&] { backend->destroy_window("main"); });
        return;
      }
      seen.geometry = parse_xwininfo(run_command({"/usr/bin/xwininfo", "-id", seen.window_ids}).output);

      const unsigned long window = std::stoul(seen.window_ids);
      seen.properties = read_window_properties(window);

      run_command({"/usr/bin/import", "-window", "root", shot});
      const int x = seen.geometry.x + 100, y = seen.geometry.y + 100;
      seen.centre_of_mark = trimmed(run_command({"/usr/bin/convert", shot, "-format",
                                                 "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]",
                                                 "info:"})
                                        .output);
      const std::string colours = run_command({"/usr/bin/convert", shot, "-format", "%k", "info:"}).output;
      seen.colours = colours.empty() ? 0 : std::stoi(colours);

      // Zoom keys and Ctrl + wheel over the page; then ask the page what it
      // saw and how wide its viewport is.
      const std::string cx = std::to_string(seen.geometry.x + 600), cy = std::to_string(seen.geometry.y + 500);
      run_command({"/usr/bin/xdotool", "mousemove", cx, cy});
      run_command({"/usr/bin/xdotool", "key", "ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+minus"});
      run_command({"/usr/bin/xdotool", "keydown", "ctrl", "click", "4", "click", "4", "click", "5", "keyup", "ctrl"});
      auto probe_done = probed.get_future();
      backend->post_to_window_thread([&] {
        backend->evaluate_script("main", "window.probe().then(() => window.__hostTransport.invoke('probed', {}));");
      });
      probe_done.wait_for(std::chrono::seconds(60));

      send_delete_window(window);
    });
  };

  const RunResult run = run_window(*backend, host, installer_window_settings(), icon);
  if (observer.joinable()) observer.join();
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out) << "the window did not close";
  EXPECT_EQ(host.destroyed, std::vector<std::string>{"main"});

  ASSERT_FALSE(seen.window_ids.empty()) << "no window titled \"Corlix Mail Setup\"";
  EXPECT_EQ(seen.geometry.width, 1380);
  EXPECT_EQ(seen.geometry.height, 840);
  // Centred on the 1920 x 1080 screen of the test's X server.
  EXPECT_EQ(seen.geometry.x, (1920 - 1380) / 2);
  EXPECT_EQ(seen.geometry.y, (1080 - 840) / 2);
  EXPECT_TRUE(seen.properties.focused);

  // Motif hints: flags (functions given), then functions: resize, move,
  // minimize, maximize and close. Window managers offer maximize only
  // together with resize; the backend itself undoes resizing by hand (see
  // ManagedWindowTest).
  ASSERT_GE(seen.properties.motif_hints.size(), 2u);
  EXPECT_EQ(seen.properties.motif_hints[0] & 1, 1u);
  EXPECT_EQ(seen.properties.motif_hints[1], 0x02u | 0x04u | 0x08u | 0x10u | 0x20u);
  // A min = max size hint would make window managers drop maximize too.
  EXPECT_FALSE(seen.properties.fixed_size_hint);

  // _NET_WM_ICON: width, height, then ARGB pixels (straight alpha).
  ASSERT_GE(seen.properties.icon.size(), 2u + 256 * 256);
  EXPECT_EQ(seen.properties.icon[0], 256u);
  EXPECT_EQ(seen.properties.icon[1], 256u);
  auto argb = [&](int x, int y) { return seen.properties.icon[2 + y * 256 + x] & 0xffffffffu; };
  EXPECT_EQ(argb(0, 0) >> 24, 0u);  // the transparent corner
  EXPECT_EQ(argb(200, 40), 0xff000000u | (200u << 16) | (40u << 8) | 128u);
  EXPECT_EQ(argb(17, 250), 0xff000000u | (17u << 16) | (250u << 8) | 128u);

  EXPECT_EQ(seen.centre_of_mark, "srgb(13,241,137)") << "screenshot " << shot;
  EXPECT_GT(seen.colours, 8) << "screenshot " << shot;

  ASSERT_TRUE(host.reports.contains("zoom"));
  const Json& zoom = host.reports["zoom"];
  EXPECT_GT(zoom["keys"].get<int>(), 0) << "the key presses never reached the page";
  EXPECT_GT(zoom["wheels"].get<int>(), 0) << "the wheel turns never reached the page";
  EXPECT_EQ(zoom["innerWidth"], 1380);
  EXPECT_EQ(zoom["innerHeight"], 840);
}

// Under a real window manager (openbox, on an X server of this test's own):
// maximize is offered and works, restore brings back 1380 x 840, a resize
// asked of the window manager does not last, and the close it sends ends the
// loop.
TEST(ManagedWindowTest, MaximizesAndRestoresButKeepsItsSizeOtherwise) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/openbox")) << "openbox is missing: run scripts/install-deps";
  XServer server;
  const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", server.display()},
                                                                 {"WAYLAND_DISPLAY", std::nullopt}};
  Background window_manager({"/usr/bin/openbox", "--sm-disable"}, env);
  const CommandResult child = run_child({"--child=managed-window"}, env, std::chrono::seconds(60));
  ASSERT_EQ(child.exit_code, 0) << child.output;
  const auto line = child.output.find_last_of('{', child.output.rfind("\"created\""));
  const Json out = Json::parse(child.output.substr(line == std::string::npos ? 0 : line), nullptr, false);
  ASSERT_TRUE(out.is_object()) << child.output;
  ASSERT_EQ(out["window_manager"], true);
  EXPECT_EQ(out["timed_out"], false);
  EXPECT_EQ(out["destroyed"], Json::array({"main"}));

  const auto allowed = out["allowed"].get<std::vector<std::string>>();
  for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                             "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE"}) {
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), action), allowed.end()) << action;
  }
  EXPECT_EQ(out["initial"], Json::array({1380, 840}));
  EXPECT_EQ(out["after_resize"], Json::array({1380, 840}));
  const auto state = out["maximized_state"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"), state.end());
  ASSERT_EQ(out["maximized"].size(), 2u);
  EXPECT_GT(out["maximized"][0].get<int>(), 1380);
  EXPECT_GT(out["maximized"][1].get<int>(), 840);
  EXPECT_EQ(out["restored"], Json::array({1380, 840}));
}

}  // namespace
}  // namespace gtktest
