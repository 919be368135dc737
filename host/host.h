// The desktop web-view shell: routes the page's calls to the built-in
// services or to the application's command handler, checks built-in calls
// against the access rules, delivers events and serves the page files.
// Toolkit free; the window toolkit sits behind host::Backend.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/access.h"
#include "host/app_context.h"
#include "host/backend.h"
#include "host/call.h"
#include "host/events.h"
#include "host/worker.h"

namespace host {

class Host;

// One call of a built-in command that the access rules let through.
struct PluginCall {
  std::string key;      // as sent, e.g. "plugin:dialog|open"
  std::string command;  // "open"
  Json args;            // always an object
  std::string window_label;
  std::vector<AllowedCommand> grants;
  AnswerChannel answer;
};

class Service {
 public:
  virtual ~Service() = default;
  // The name in command keys: "plugin:<name>|<command>".
  virtual std::string_view name() const = 0;
  // Answers the call exactly once, now or later on the window thread.
  virtual void handle(Host& host, PluginCall& call) = 0;
};

// The host's own services, which it registers itself.
std::unique_ptr<Service> make_event_service();
std::unique_ptr<Service> make_window_service();
// The services the application adds.
std::unique_ptr<Service> make_shell_service();
std::unique_ptr<Service> make_opener_service();
std::unique_ptr<Service> make_dialog_service();

class Host final : public BackendHost, public EventEmitter {
 public:
  // With the platform's window toolkit (defined apart, so that code which
  // hands in its own backend does not pull the toolkit in).
  Host();
  explicit Host(std::unique_ptr<Backend> backend);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void register_service(std::unique_ptr<Service> service);
  void set_command_handler(CommandHandler handler);

  // Builds the host from `context`, opens its windows and runs the event loop
  // until the last window is gone (success); an error when the host cannot be
  // built or a window cannot be created. Once the loop has ended, a body still
  // running in the background is asked to stop and waited for.
  platform::Status run(AppContext context);

  // BackendHost
  std::string transport_script(std::string_view post_expression) override;
  std::optional<AssetResponse> serve_asset(std::string_view request_path) override;
  void on_document_created(const std::string& window_label, bool local) override;
  void on_page_message(const std::string& window_label, std::string_view message) override;
  void on_window_destroyed(const std::string& window_label) override;
  std::string app_identifier() override { return context_.package.identifier; }

  // EventEmitter: to every listener of `event`. Any thread may emit; the
  // listeners are looked up and reached on the window thread, in the order of
  // emission.
  void emit_event(std::string_view event, const Json& payload) override;
  // To the listeners of `event` in window `target` only.
  void emit_event_to(const std::string& target, std::string_view event, const Json& payload);

  // For the services.
  Backend& backend() { return *backend_; }
  const AccessRules* access() const { return context_.access.get(); }
  EventBus& events() { return events_; }
  bool has_window(const std::string& label) const { return windows_.contains(label); }
  std::vector<std::string> registered_services() const;

 private:
  void deliver(std::string_view event, const std::optional<std::string>& target, const Json& payload);
  void answer(const std::string& window_label, std::uint64_t call_id, bool ok, Json value);
  void on_window_thread(std::function<void()> task);
  void route(CommandCall call);

  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler command_handler_;
  AppContext context_;
  EventBus events_;
  std::set<std::string> windows_;
  // The secret of each window's current local top document; a window whose
  // document is not local (or not there yet) has none.
  std::map<std::string, std::string> secrets_;
  std::optional<std::thread::id> window_thread_;
  bool built_ = false;
  // Last, so that it is stopped before anything its tasks reach is destroyed.
  Worker worker_;
};

// Runs the host; when its event loop ends because the last window is gone the
// process ends here with exit code 0. Returns only with the error text of a
// host that could not be built.
std::string run_host(Host& host, AppContext context);

}  // namespace host
