/*
 * Implements the host. run builds the windows on the window thread and runs the event loop. Each
 * local top document receives a fresh per-window secret through begin_script. on_page_message
 * accepts only JSON calls that carry that secret and an unsigned id. route checks the access rules
 * and dispatches a call either to a registered Service or to the application's command handler.
 * Every answer and event is turned into script and evaluated in its window on the window thread,
 * and only while that window is still known.
 */
#include "host/host.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "host/transport.h"
#include "platform/path.h"

namespace host {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// 256 bits from the system's random source, as hex text.
std::string fresh_secret() {
  std::random_device source;
  std::string text;
  // Eight 32-bit draws, each printed as 8 hex digits, give 64 hex characters.
  for (int i = 0; i < 8; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
    text += part;
  }
  return text;
}

// Takes as long for every text of a given length, so that the time a refusal
// takes tells nothing about how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Every byte pair is XORed into one accumulator. For "ab" against "ac" the accumulator becomes
  // 'b'^'c' = 1, so the texts are not equal, and the loop never stops early.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace

Host::Host(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  services_.push_back(make_event_service());
  services_.push_back(make_window_service());
}

Host::~Host() = default;

void Host::register_service(std::unique_ptr<Service> service) { services_.push_back(std::move(service)); }

void Host::set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

std::vector<std::string> Host::registered_services() const {
  std::vector<std::string> names;
  for (const auto& service : services_) names.emplace_back(service->name());
  return names;
}

platform::Status Host::run(AppContext context) {
  // A host can be built once. A second run fails before anything is touched.
  if (built_) return platform::Err{"the host has already been built"};
  built_ = true;
  context_ = std::move(context);
  if (!context_.access) return platform::Err{"the start-up configuration carries no access rules"};
  if (context_.assets) context_.assets->setup();
  if (auto status = backend_->initialize(); !status) return status;
  // Recorded once the backend is initialized. Before this point on_window_thread runs every task
  // inline.
  window_thread_ = std::this_thread::get_id();
  for (const WindowSettings& settings : context_.windows) {
    if (!settings.create) continue;
    // Known before its page can post anything, so that the first call is answered.
    windows_.insert(settings.label);
    if (auto status = backend_->create_window(settings, context_.default_window_icon, *this); !status) {
      // The label is removed again so that a window that was never created cannot receive answers.
      windows_.erase(settings.label);
      return platform::Err{"failed to create window `" + settings.label + "`: " + status.error()};
    }
  }
  backend_->run_event_loop();
  // No window is left to show what a background body does: the download is
  // abandoned, or the extraction ends after the entry being written.
  worker_.stop();
  return {};
}

std::string Host::transport_script(std::string_view post_expression) {
  return host::transport_script(post_expression, platform::kPathSeparator);
}

std::optional<AssetResponse> Host::serve_asset(std::string_view request_path) {
  if (!context_.assets) return std::nullopt;
  return answer_asset_request(*context_.assets, request_path);
}

void Host::on_document_created(const std::string& window_label, bool local) {
  // Any new document drops the old secret, so a navigation away invalidates the earlier page's
  // transport. Only a local document in a known window gets a new secret.
  secrets_.erase(window_label);
  if (!local || !windows_.contains(window_label)) return;
  const std::string& secret = secrets_[window_label] = fresh_secret();
  backend_->evaluate_script(window_label, begin_script(secret));
}

void Host::on_page_message(const std::string& window_label, std::string_view message) {
  // Parsing does not throw. Malformed text yields a non-object and is dropped without an answer.
  const Json parsed = Json::parse(message, nullptr, false);
  // Only the transport of the window's local top document knows its secret;
  // anything else (another frame, an earlier document) is no call and gets
  // no answer.
  const auto secret = secrets_.find(window_label);
  if (secret == secrets_.end() || !parsed.is_object()) return;
  const auto sent = parsed.find("secret");
  if (sent == parsed.end() || !sent->is_string() || !same_secret(sent->get_ref<const std::string&>(), secret->second)) {
    return;
  }
  // Without a call id there is nobody to answer.
  if (!parsed.contains("id") || !parsed["id"].is_number_unsigned()) return;
  const std::uint64_t id = parsed["id"].get<std::uint64_t>();
  if (!parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    answer(window_label, id, false, "invalid message: the command name is missing");
    return;
  }

  CommandCall call;
  call.command = parsed["cmd"].get<std::string>();
  call.window_label = window_label;
  call.app = AppHandle(this, &worker_);
  call.answer = AnswerChannel(
      [this, window_label, id](bool ok, Json value) { answer(window_label, id, ok, std::move(value)); });
  // When both are present, "bytes" wins over "payload". [72, 256] is rejected at 256, and the
  // rejection is answered, because the call id is known.
  if (const auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    Bytes raw;
    bool valid = bytes->is_array();
    if (valid) raw.reserve(bytes->size());
    for (std::size_t i = 0; valid && i < bytes->size(); ++i) {
      const Json& b = (*bytes)[i];
      valid = b.is_number_unsigned() && b.get<std::uint64_t>() <= 255;
      if (valid) raw.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    if (!valid) {
      call.answer.answer(false, "invalid message: `bytes` must be a list of numbers from 0 to 255");
      return;
    }
    call.payload = std::move(raw);
  } else if (const auto payload = parsed.find("payload"); payload != parsed.end()) {
    call.payload = *payload;
  }
  route(std::move(call));
}

void Host::route(CommandCall call) {
  // on_page_message lets through only calls of a local top document.
  const Origin origin{true, {}};
  // Plugin commands always need a grant. Application commands need one only when the rules gate
  // them.
  const bool plugin = std::string_view(call.command).starts_with(kPluginPrefix);
  const AccessRules* rules = context_.access.get();
  std::optional<std::vector<AllowedCommand>> grants;
  if (plugin || (rules != nullptr && rules->app_commands_gated())) {
    if (rules != nullptr) grants = rules->find_grants(call.command, call.window_label, call.window_label, origin);
    if (!grants) {
      call.answer.answer(false, not_allowed_text(call.command));
      return;
    }
  }

  if (!plugin) {
    // A handler that returns false, or no handler at all, gives "not found" unless the call was
    // already answered.
    if (!command_handler_ || !command_handler_(call)) {
      if (!call.answer.answered()) call.answer.answer(false, not_found_text(call.command));
    }
    return;
  }

  // "plugin:dialog|open" gives service "dialog" and command "open". A key without '|' is reported
  // as not found.
  const std::string_view rest = std::string_view(call.command).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    call.answer.answer(false, not_found_text(call.command));
    return;
  }
  const std::string_view service_name = rest.substr(0, bar);
  Service* service = nullptr;
  for (const auto& s : services_) {
    // The scan does not stop at the first match, so when two services share a name the one
    // registered last handles the call.
    if (s->name() == service_name) service = s.get();
  }
  if (service == nullptr) {
    call.answer.answer(false, "plugin " + std::string(service_name) + " not found");
    return;
  }
  PluginCall plugin_call;
  plugin_call.key = call.command;
  plugin_call.command = std::string(rest.substr(bar + 1));
  plugin_call.window_label = call.window_label;
  // grants is always set here, because a plugin call without grants was answered and returned
  // above.
  plugin_call.grants = std::move(*grants);
  plugin_call.answer = std::move(call.answer);
  // Built-in services receive only a JSON object. A byte payload or a non-object is refused.
  if (const Json* args = std::get_if<Json>(&call.payload); args != nullptr && args->is_object()) {
    plugin_call.args = *args;
  } else {
    plugin_call.answer.answer(false, "invalid args for command " + plugin_call.key + ": expected a JSON object");
    return;
  }
  service->handle(*this, plugin_call);
}

void Host::on_window_destroyed(const std::string& window_label) {
  // Dropping the window, its secret and its listeners stops later answers and events from reaching
  // a destroyed window.
  windows_.erase(window_label);
  secrets_.erase(window_label);
  events_.forget_window(window_label);
}

void Host::emit_event(std::string_view event, const Json& payload) { deliver(event, std::nullopt, payload); }

void Host::emit_event_to(const std::string& target, std::string_view event, const Json& payload) {
  deliver(event, target, payload);
}

void Host::deliver(std::string_view event, const std::optional<std::string>& target, const Json& payload) {
  // The listeners and the windows belong to the window thread: an emission
  // from elsewhere is looked up there, queued behind the earlier ones.
  on_window_thread([this, event = std::string(event), target, payload] {
    for (const EventBus::Listener& l : events_.deliveries(event, target)) {
      if (windows_.contains(l.window)) {
        backend_->evaluate_script(l.window, event_script(l.handler, event, l.id, payload));
      }
    }
  });
}

void Host::answer(const std::string& window_label, std::uint64_t call_id, bool ok, Json value) {
  // The script is built on the calling thread. Only the window check and the evaluation wait for
  // the window thread.
  std::string script = answer_script(call_id, ok, value);
  on_window_thread([this, window_label, script = std::move(script)]() mutable {
    // A window destroyed by this very call has no page left to answer.
    if (windows_.contains(window_label)) backend_->evaluate_script(window_label, std::move(script));
  });
}

void Host::on_window_thread(std::function<void()> task) {
  // Runs inline before the loop's thread is known, or when already on it. Otherwise the task is
  // queued through the backend.
  if (!window_thread_ || *window_thread_ == std::this_thread::get_id()) {
    task();
  } else {
    backend_->post_to_window_thread(std::move(task));
  }
}

std::string run_host(Host& host, AppContext context) {
  auto status = host.run(std::move(context));
  // A successful run ends the process, so the function returns only the text of a failed start-up.
  if (status) std::exit(0);
  return status.error();
}

}  // namespace host
