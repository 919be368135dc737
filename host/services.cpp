// The built-in services: events, window control, dialogs, the opener and the
// shell. Each answers a call that the access rules have already let through.
#include <memory>

#include "host/host.h"
#include "host/url.h"

namespace host {
namespace {

// The common answer for a command the service does not serve; its text comes from not_found_text
// applied to the call's key.
std::string unknown_command(const PluginCall& call) { return not_found_text(call.key); }

// For key "handler", command "listen" and expected "a callback number" this gives: invalid args
// `handler` for command `listen`: expected a callback number.
std::string invalid_arg(const PluginCall& call, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected " +
         std::string(expected);
}

// A text argument: nothing when it is absent or null, an error text when it is
// something else.
std::optional<std::string> optional_text(const Json& object, std::string_view key, const PluginCall& call,
                                         std::string& error) {
  // error is only ever assigned, never cleared, so several reads can share one string and the
  // caller checks it once afterwards; a later mistyped argument overwrites an earlier one's
  // message.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = invalid_arg(call, key, "a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Works like optional_text but for booleans: absent, null and mistyped values all read as false,
// and a mistyped one also sets error, so a false result means nothing until error has been
// checked.
bool optional_flag(const Json& object, std::string_view key, const PluginCall& call, std::string& error) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    error = invalid_arg(call, key, "a boolean");
    return false;
  }
  return it->get<bool>();
}

// ---- event ----

// A listener's or an emission's target: {"kind": "Any"} is everyone, a label
// (bare, or in the `label` member of a target object) is that window.
std::optional<std::string> target_label(const Json& target) {
  // A bare string is the label itself. An object without a string `label` member, including
  // {"kind": "Any"}, and any other JSON type all give nullopt, which the callers pass on as "no
  // particular window".
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    const auto label = target.find("label");
    if (label != target.end() && label->is_string()) return label->get<std::string>();
  }
  return std::nullopt;
}

class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }

  // Every command first needs a valid event name, unlisten included. A non-string name gives the
  // type error; an absent or null name reaches the name check and is reported with an empty name
  // in the text.
  void handle(Host& host, PluginCall& call) override {
    std::string error;
    const std::optional<std::string> event = optional_text(call.args, "event", call, error);
    if (!error.empty()) return call.answer.answer(false, error);
    if (!event || !valid_event_name(*event)) {
      return call.answer.answer(false, "invalid event name `" + event.value_or("") +
                                           "`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
    }
    const Json& args = call.args;
    // The listener is tied to the calling window and to the page's callback number. The id
    // returned by the event registry is what the page later sends back to unlisten as eventId.
    if (call.command == "listen") {
      const auto handler = args.find("handler");
      if (handler == args.end() || !handler->is_number_unsigned()) {
        return call.answer.answer(false, invalid_arg(call, "handler", "a callback number"));
      }
      std::optional<std::string> target;
      // An absent target and a target that target_label cannot read both pass nullopt to listen.
      if (const auto t = args.find("target"); t != args.end()) target = target_label(*t);
      const std::uint64_t id =
          host.events().listen(*event, call.window_label, std::move(target), handler->get<std::uint64_t>());
      return call.answer.answer(true, id);
    }
    if (call.command == "unlisten") {
      const auto id = args.find("eventId");
      if (id == args.end() || !id->is_number_unsigned()) {
        return call.answer.answer(false, invalid_arg(call, "eventId", "an event id number"));
      }
      host.events().unlisten(*event, id->get<std::uint64_t>());
      return call.answer.answer(true, nullptr);
    }
    // The payload defaults to JSON null when absent. listen and unlisten have already returned by
    // here, so only emit, emit_to and unknown commands build it, and the unknown ones then get the
    // not-found answer.
    const Json payload = args.contains("payload") ? args["payload"] : Json();
    if (call.command == "emit") {
      // Answer first: a listener's handler may itself call the host.
      call.answer.answer(true, nullptr);
      return host.emit_event(*event, payload);
    }
    // Unlike listen, emit_to requires a target member, but a target without a readable label, such
    // as {"kind": "Any"}, is still accepted and broadcasts through emit_event.
    if (call.command == "emit_to") {
      const auto t = args.find("target");
      if (t == args.end()) return call.answer.answer(false, invalid_arg(call, "target", "an event target"));
      const std::optional<std::string> label = target_label(*t);
      // As with emit, the answer goes out before any listener is reached.
      call.answer.answer(true, nullptr);
      if (label) return host.emit_event_to(*label, *event, payload);
      return host.emit_event(*event, payload);
    }
    call.answer.answer(false, unknown_command(call));
  }
};

// ---- window ----

class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }

  // Only destroy is served. With no label argument the call destroys its own window; a non-string
  // label falls back to the caller's label through value_or, but the error check that follows
  // refuses the call anyway.
  void handle(Host& host, PluginCall& call) override {
    if (call.command != "destroy") return call.answer.answer(false, unknown_command(call));
    std::string error;
    const std::string label = optional_text(call.args, "label", call, error).value_or(call.window_label);
    if (!error.empty()) return call.answer.answer(false, error);
    // The label is checked here so that an unknown label is reported to the page instead of being
    // passed to the backend.
    if (!host.has_window(label)) return call.answer.answer(false, "window not found: " + label);
    // The page is gone once the window is; answer while it can still hear.
    call.answer.answer(true, nullptr);
    host.backend().destroy_window(label);
  }
};

// ---- dialog ----

std::vector<FileFilter> read_filters(const Json& options) {
  // The parsing is lenient. A missing or non-array `filters` yields no filters, non-object entries
  // are skipped, and non-string names or extensions are dropped. For example, {"name": 3,
  // "extensions": ["txt", 4]} becomes a filter with an empty name and the single extension txt.
  std::vector<FileFilter> filters;
  const auto list = options.find("filters");
  if (list == options.end() || !list->is_array()) return filters;
  for (const Json& f : *list) {
    if (!f.is_object()) continue;
    FileFilter filter;
    if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const Json& e : f["extensions"]) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }

  // One error string is shared by every read, so only the last mistyped field is reported. open
  // and save read their fields from an `options` object, while ask, confirm and message read
  // theirs straight from the arguments.
  void handle(Host& host, PluginCall& call) override {
    std::string error;
    if (call.command == "open" || call.command == "save") {
      // A missing or non-object `options` is treated as empty, so every option then takes its
      // default.
      const Json options = call.args.contains("options") && call.args["options"].is_object()
                               ? call.args["options"]
                               : Json::object();
      const std::string title = optional_text(options, "title", call, error).value_or("");
      const std::string default_path = optional_text(options, "defaultPath", call, error).value_or("");
      if (call.command == "open") {
        // The flags start false and are read next. The error check waits until title, defaultPath
        // and both flags have all been read.
        OpenDialogOptions open{title, default_path, read_filters(options), false, false};
        open.multiple = optional_flag(options, "multiple", call, error);
        open.directory = optional_flag(options, "directory", call, error);
        if (!error.empty()) return call.answer.answer(false, error);
        // The callback can run after handle has returned, so it captures this flag and its own
        // copy of the answer by value rather than referring to locals.
        const bool multiple = open.multiple;
        host.backend().show_open_dialog(
            call.window_label, open,
            [answer = call.answer, multiple](std::optional<std::vector<std::string>> chosen) mutable {
              // A cancelled dialog (nullopt) and an empty choice both answer null. With multiple,
              // the whole list is sent as a JSON array; otherwise only the first path is sent.
              if (!chosen || chosen->empty()) return answer.answer(true, nullptr);
              if (multiple) return answer.answer(true, Json(*chosen));
              answer.answer(true, chosen->front());
            });
        return;
      }
      // The save branch checks the errors from title and defaultPath here, because the open
      // branch's check comes after its own flags.
      if (!error.empty()) return call.answer.answer(false, error);
      SaveDialogOptions save{title, default_path, read_filters(options)};
      host.backend().show_save_dialog(call.window_label, save,
                                      [answer = call.answer](std::optional<std::string> chosen) mutable {
                                        // A cancelled save answers null; a chosen path answers
                                        // that path as a string.
                                        answer.answer(true, chosen ? Json(*chosen) : Json());
                                      });
      return;
    }

    // The command picks the button set, and any other command is refused here, before a single
    // argument is read.
    MessageButtons buttons;
    if (call.command == "ask") {
      buttons = MessageButtons::yes_no;
    } else if (call.command == "confirm") {
      buttons = MessageButtons::ok_cancel;
    } else if (call.command == "message") {
      buttons = MessageButtons::ok;
    } else {
      return call.answer.answer(false, unknown_command(call));
    }
    MessageDialogOptions message;
    message.buttons = buttons;
    const std::optional<std::string> text = optional_text(call.args, "message", call, error);
    message.title = optional_text(call.args, "title", call, error).value_or("");
    // kind defaults to "info" when absent or null; any text other than the three known kinds is
    // refused below rather than mapped.
    const std::string kind = optional_text(call.args, "kind", call, error).value_or("info");
    message.ok_label = optional_text(call.args, "okButtonLabel", call, error).value_or("");
    message.cancel_label = optional_text(call.args, "cancelButtonLabel", call, error).value_or("");
    // A mistyped field is reported first. An absent or null message sets no error, so it is
    // refused separately on the next line.
    if (!error.empty()) return call.answer.answer(false, error);
    if (!text) return call.answer.answer(false, invalid_arg(call, "message", "a string"));
    message.message = *text;
    if (kind == "info") {
      message.kind = MessageKind::info;
    } else if (kind == "warning") {
      message.kind = MessageKind::warning;
    } else if (kind == "error") {
      message.kind = MessageKind::error;
    } else {
      return call.answer.answer(false, invalid_arg(call, "kind", "\"info\", \"warning\" or \"error\""));
    }
    host.backend().show_message_dialog(call.window_label, message,
                                       [answer = call.answer](bool accepted) mutable {
                                         // The dialog's boolean outcome becomes the answer's
                                         // value, and the answer is always a success, even when
                                         // the user declines.
                                         answer.answer(true, accepted);
                                       });
  }
};

// ---- opener ----

// A scope in the opener's own terms: glob patterns over paths and addresses.
struct OpenerScope {
  // Path and URL patterns are kept apart: open_path consults only the path lists and open_url only
  // the URL lists.
  std::vector<GlobPattern> allow_paths, deny_paths, allow_urls, deny_urls;
};

// An entry may carry both a path and a url, and each is parsed into its own list. Non-object
// entries and non-string fields are ignored.
void add_entries(const std::vector<Json>& entries, std::vector<GlobPattern>& paths, std::vector<GlobPattern>& urls) {
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    // An entry that does not parse allows (or denies) nothing.
    if (const auto p = entry.find("path"); p != entry.end() && p->is_string()) {
      if (auto glob = GlobPattern::parse(p->get<std::string>())) paths.push_back(std::move(*glob));
    }
    if (const auto u = entry.find("url"); u != entry.end() && u->is_string()) {
      if (auto glob = GlobPattern::parse(u->get<std::string>())) urls.push_back(std::move(*glob));
    }
  }
}

// This is the converter handed to AccessRules for opener scopes. The CachedScope it returns is
// cast back to OpenerScope in allowed, so that cast depends on scopes having been converted by
// this function.
AccessRules::CachedScope convert_opener_scope(const CommandScope& scope) {
  auto converted = std::make_shared<OpenerScope>();
  add_entries(scope.allow, converted->allow_paths, converted->allow_urls);
  add_entries(scope.deny, converted->deny_paths, converted->deny_urls);
  return converted;
}

class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  void handle(Host& host, PluginCall& call) override {
    // open_path and open_url share one path through the code. The flag selects the argument key,
    // whether the local-path check runs, and which pattern lists and matcher apply.
    const bool path = call.command == "open_path";
    if (!path && call.command != "open_url") return call.answer.answer(false, unknown_command(call));
    const std::string_view key = path ? "path" : "url";
    std::string error;
    const std::optional<std::string> target = optional_text(call.args, key, call, error);
    // `with` is read up front so that a mistyped value is reported as a type error; any string
    // value is refused further down.
    const std::optional<std::string> with = optional_text(call.args, "with", call, error);
    if (!error.empty()) return call.answer.answer(false, error);
    if (!target) return call.answer.answer(false, invalid_arg(call, key, "a string"));
    // Opening a path must never reach out to an address or a share, whatever
    // the scope allows: the system's opener would follow it.
    if (path) {
      if (const auto why = why_not_a_local_path(*target)) {
        return call.answer.answer(false, "Not allowed to open path " + *target + ": " + *why);
      }
    }
    // The scope check comes after the local-path check and before `with`, so a path naming a share
    // is refused with its reason even when a scope would allow it.
    if (!allowed(host, call, *target, path)) {
      return call.answer.answer(false, std::string("Not allowed to open ") + (path ? "path " : "url ") + *target);
    }
    // This refusal is reached only for a target that passed the scope check.
    if (with) {
      return call.answer.answer(false, "opening with a named program (`" + *with + "`) is not supported");
    }
    // A backend failure's text is passed on as the error; the success answer is sent only after
    // the open call has returned.
    if (auto status = host.backend().open_with_default_program(*target); !status) {
      return call.answer.answer(false, status.error());
    }
    call.answer.answer(true, nullptr);
  }

 private:
  // Deny wins over allow; with no allow entry nothing is allowed.
  static bool allowed(Host& host, const PluginCall& call, const std::string& target, bool path) {
    // Scopes from every grant that carries a scope id are gathered, and the global opener scope is
    // appended last. A deny match in any scope refuses at once; otherwise at least one allow match
    // in any scope is needed. For example, if a grant allows a pattern matching the URL while the
    // global scope denies another pattern that also matches it, the URL is refused.
    const AccessRules* rules = host.access();
    if (rules == nullptr) return false;
    std::vector<std::shared_ptr<const OpenerScope>> scopes;
    for (const AllowedCommand& grant : call.grants) {
      if (!grant.scope_id) continue;
      if (auto s = rules->command_scope(*grant.scope_id, convert_opener_scope)) {
        scopes.push_back(std::static_pointer_cast<const OpenerScope>(s));
      }
    }
    scopes.push_back(std::static_pointer_cast<const OpenerScope>(rules->global_scope("opener", convert_opener_scope)));
    auto hit = [&](const std::vector<GlobPattern>& patterns) {
      for (const GlobPattern& g : patterns) {
        // Path targets are matched with matches_path and URLs with the plain matches.
        if (path ? g.matches_path(target) : g.matches(target)) return true;
      }
      return false;
    };
    bool allow = false;
    for (const auto& s : scopes) {
      // The loop keeps scanning after an allow match, so a deny in a later scope still wins.
      if (hit(path ? s->deny_paths : s->deny_urls)) return false;
      allow = allow || hit(path ? s->allow_paths : s->allow_urls);
    }
    return allow;
  }
};

// ---- shell ----

// Registered so that the service exists as the application asks, but the
// program grants none of its commands, so it runs nothing.
class ShellService final : public Service {
 public:
  std::string_view name() const override { return "shell"; }
  // Every command is refused with the same text, whatever its arguments.
  void handle(Host&, PluginCall& call) override {
    call.answer.answer(false, "shell command `" + call.command + "` is not available in this program");
  }
};

}  // namespace

// Each factory returns a new instance of its service; none of these classes holds any state of its
// own.
std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }
std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }
std::unique_ptr<Service> make_shell_service() { return std::make_unique<ShellService>(); }
std::unique_ptr<Service> make_opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace host
