// What the GUI tests share: a private X server, a BackendHost that serves a
// page from memory and answers its calls, a bounded run of one window, and
// helpers that run other programs (X tools, this program as a child).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backend.h"

namespace gtktest {

using Json = nlohmann::json;

// An Xvfb of its own (1920 x 1080) on a free display number, for as long as
// the object lives.
class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

// Starts this process's XServer once and points DISPLAY at it.
void ensure_display();

// A program that runs beside the test (a window manager) until the object
// goes; its output is dropped.
class Background {
 public:
  Background(const std::vector<std::string>& argv,
             const std::map<std::string, std::optional<std::string>>& environment);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  int pid_ = -1;
};

// The settings the installer gives its window.
host::WindowSettings installer_window_settings();

// A 256 x 256 straight-RGBA test picture: red = x, green = y, blue = 128,
// alpha 255, except a transparent 16 x 16 top-left corner.
std::vector<std::uint8_t> test_icon_pixels();

struct PageMessage {
  std::string window_label;
  // Carried the secret of the window's current local document.
  bool trusted = false;
  Json message;  // discarded when the text was no JSON
};

struct Document {
  std::string window_label;
  bool local = false;
};

// Serves `assets` and answers the page's calls:
//   "echo"    resolves with its payload
//   "reject"  rejects with payload.reason
//   "bytes"   resolves with the number of bytes received
//   "emit"    delivers payload.value as event payload.event (one event id
//             per emission) to each of payload.handlers, then resolves with null
//   "report"  keeps payload under reports[payload.name], resolves with null
//   "finish"  destroys the calling window
// Anything else goes to `on_other` (left unanswered when that is empty).
// Like the real host it gives each local document a secret and answers only
// the messages that carry it; the others are only recorded.
class TestHost : public host::BackendHost {
 public:
  explicit TestHost(host::Backend& backend) : backend_(backend) {}

  void add_asset(const std::string& path, std::string body, std::string mime_type);

  std::string transport_script(std::string_view post_expression) override;
  std::optional<host::AssetResponse> serve_asset(std::string_view request_path) override;
  void on_document_created(const std::string& window_label, bool local) override;
  void on_page_message(const std::string& window_label, std::string_view message) override;
  void on_window_destroyed(const std::string& window_label) override;
  std::string app_identifier() override { return "com.installer.test"; }

  void answer(const std::string& label, std::uint64_t id, bool ok, const Json& value);

  std::function<void(const PageMessage&)> on_other;
  std::vector<std::string> requested_paths;
  std::vector<PageMessage> messages;
  std::vector<Document> documents;
  std::map<std::string, Json> reports;
  std::vector<std::string> destroyed;

 private:
  host::Backend& backend_;
  std::uint64_t next_event_id_ = 1;
  std::map<std::string, std::string> secrets_;
  std::map<std::string, host::AssetResponse, std::less<>> assets_;
};

// Creates the window and runs the event loop until it is gone. After
// `limit` the window is destroyed from a watchdog, and `timed_out` is set.
struct RunResult {
  bool created = false;
  std::string error;
  bool timed_out = false;
};
RunResult run_window(host::Backend& backend, host::BackendHost& host, const host::WindowSettings& settings,
                     const host::WindowIcon& icon = {},
                     std::chrono::seconds limit = std::chrono::seconds(30));

// Destroys window `label` from another thread after `limit`, unless stopped
// first. Stop it on the window thread once the event loop has returned.
class Watchdog {
 public:
  Watchdog(host::Backend& backend, std::string label, std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // True when the limit passed and the window was destroyed by the watchdog.
  bool stop();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool loop_done = false;
    bool fired = false;
    host::Backend* backend = nullptr;
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

struct CommandResult {
  int exit_code = -1;  // -1: killed after the time limit, or not started
  std::string output;  // standard output
};

// Runs argv[0] (a path) with extra environment settings; a value of nothing
// removes that variable. Bounded by `limit`.
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& environment = {},
                          std::chrono::seconds limit = std::chrono::seconds(20));

// Runs this test program as a child in the given role (see main.cpp).
CommandResult run_child(const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& environment = {},
                        std::chrono::seconds limit = std::chrono::seconds(40));

// A fresh empty folder under the test's temporary folder.
std::string make_temp_folder(const std::string& tag);

}  // namespace gtktest
