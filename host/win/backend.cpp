// The host's start on Windows. It finds out whether the web view runtime is
// installed and, when it is not, tells the user in a task dialog before the
// start fails. The web view itself needs its vendor's SDK, which this build
// does not have, so initialize() fails in either case: the program then ends
// with its start-up failure (exit code 101) before any window exists, and the
// other methods are never reached.
#include <memory>
#include <string>

#include "host/backend.h"
#include "host/win/runtime.h"
#include "platform/win_text.h"

namespace host {
namespace {

constexpr const char* kRuntimeMissing = "the WebView2 runtime was not found";
constexpr const char* kNoWebView = "this build of the installer has no web view (it is built without the WebView2 SDK)";

class WinBackend final : public Backend {
 public:
  platform::Status initialize() override {
    const auto version = win::installed_runtime_version();
    if (!version) {
      win::show_missing_runtime_dialog();
      return platform::Err{kRuntimeMissing};
    }
    return platform::Err{std::string(kNoWebView) + "; WebView2 runtime " + platform::from_wide(*version) +
                         " is installed"};
  }

  // Not reached: initialize() never succeeds in this build.
  platform::Status create_window(const WindowSettings&, const WindowIcon&, BackendHost&) override {
    return platform::Err{kNoWebView};
  }
  void run_event_loop() override {}
  void evaluate_script(std::string_view, std::string) override {}
  void destroy_window(std::string_view) override {}
  void post_to_window_thread(std::function<void()>) override {}
  void show_open_dialog(const std::string&, const OpenDialogOptions&,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void show_save_dialog(const std::string&, const SaveDialogOptions&,
                        std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void show_message_dialog(const std::string&, const MessageDialogOptions&, std::function<void(bool)> done) override {
    done(false);
  }
  platform::Status open_with_default_program(std::string_view) override { return platform::Err{kNoWebView}; }
};

}  // namespace

std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<WinBackend>(); }

}  // namespace host
