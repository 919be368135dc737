// What the host needs from a window toolkit, and what the toolkit calls back
// into. The host core (routing, access checks, services, assets) is toolkit
// free; one backend per platform fills this interface (host/gtk/ on Linux).
//
// Threading: every method of Backend and BackendHost is called on the window
// thread, except Backend::post_to_window_thread, which any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/window.h"
#include "platform/result.h"

namespace host {

struct AssetResponse {
  std::vector<std::uint8_t> body;
  std::string mime_type;
};

// Implemented by the host core; the backend calls it.
//
// Which messages count: the backend's message channel is reachable from every
// frame of the page, so the backend cannot vouch for a sender. The host can:
// it gives each top-level document served by serve_asset a fresh secret
// (on_document_created), the transport keeps it in its closure and sends it
// with every call, and on_page_message drops every message without the
// current secret unanswered. The backend's part is to report each new
// top-level document and to hand every message over as it came.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // The transport script to inject at document start into the top frame of
  // the pages on the host's local origin, given the backend's post primitive
  // (see host/transport.h). The same text for every document; it holds no
  // secret.
  virtual std::string transport_script(std::string_view post_expression) = 0;

  // A request on the host's local origin; nothing when it cannot be answered
  // (the backend answers it as an error).
  virtual std::optional<AssetResponse> serve_asset(std::string_view request_path) = 0;

  // A new top-level document replaced the previous one in `window_label`:
  // call it when the document commits, before the backend hands over any
  // message that the new document posted. Navigations within the same
  // document (fragment, history state) are no new document. `local` is true
  // only when the document was served by serve_asset. The previous
  // document's secret stops counting at once; for a local document the host
  // runs Backend::evaluate_script with the new document's secret.
  virtual void on_document_created(const std::string& window_label, bool local) = 0;

  // A message posted to the message channel from any frame of the page shown
  // in `window_label`, as it came. Only one that carries the secret of the
  // window's current local top document is a call; the host drops the rest
  // without an answer (an answer would reach the top document, where a
  // foreign frame could settle the page's own calls with it).
  virtual void on_page_message(const std::string& window_label, std::string_view message) = 0;

  // The application's identifier, after which the web view's data folder
  // is named.
  virtual std::string app_identifier() = 0;

  // The window is gone (destroyed by the page or closed by the user).
  virtual void on_window_destroyed(const std::string& window_label) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogOptions {
  std::string title;
  std::string default_path;
  std::vector<FileFilter> filters;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string ok_label;      // empty: the toolkit's own label
  std::string cancel_label;  // empty: the toolkit's own label
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the display. The error is the host's description of what is
  // missing (no display, no web view runtime).
  virtual platform::Status initialize() = 0;

  // Creates one window with its web view and loads its start page from the
  // host's local origin. The backend keeps `host` for the window's lifetime.
  virtual platform::Status create_window(const WindowSettings& settings, const WindowIcon& icon,
                                         BackendHost& host) = 0;

  // Runs the event loop until the last window is gone.
  virtual void run_event_loop() = 0;

  // Runs script text in the top frame of the window's page.
  virtual void evaluate_script(std::string_view window_label, std::string script) = 0;

  // Destroys the window; BackendHost::on_window_destroyed follows.
  virtual void destroy_window(std::string_view window_label) = 0;

  // Runs `task` on the window thread soon.
  virtual void post_to_window_thread(std::function<void()> task) = 0;

  // Native dialogs. Each shows without blocking the caller and calls `done`
  // on the window thread once the user has answered.
  // Open: nothing when cancelled, else the chosen paths (one unless multiple).
  virtual void show_open_dialog(const std::string& window_label, const OpenDialogOptions& options,
                                std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void show_save_dialog(const std::string& window_label, const SaveDialogOptions& options,
                                std::function<void(std::optional<std::string>)> done) = 0;
  // true for OK / Yes, false for Cancel / No / dismissed.
  virtual void show_message_dialog(const std::string& window_label, const MessageDialogOptions& options,
                                   std::function<void(bool)> done) = 0;

  // Opens a file or an address with the system's default program.
  virtual platform::Status open_with_default_program(std::string_view path_or_url) = 0;
};

// The platform's backend (GTK 3 + WebKitGTK on Linux).
std::unique_ptr<Backend> make_platform_backend();

}  // namespace host
