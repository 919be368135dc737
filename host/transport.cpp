/*
 * Builds the page-side transport script and the short snippets the host evaluates in the page.
 * transport_script fills the two markers of a fixed script with the backend's post expression and
 * the path separator. answer_script, begin_script and event_script call the transport's hidden
 * _answer, _begin and _deliver on window.__hostTransport, so they only have an effect in a
 * document where the transport script has already run. Every value written into script text goes
 * through js_value, which dumps it as ASCII JSON.
 */
#include "host/transport.h"

namespace host {
namespace {

// Kept free of any framework: the page bundle's bridge is the only user.
constexpr std::string_view kTransport = R"JS((function () {
  if (window.__hostTransport) return;
  const post = __POST__;
  // The secret of this document, handed over by the host once the document
  // is there (see begin_script). It lives only in this closure: frames of
  // other origins reach the same message channel but never this value, and
  // the host drops every message that does not carry it. Calls made before
  // it arrives wait in `waiting`.
  let secret = null;
  const waiting = [];
  const pending = new Map();
  const callbacks = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  function send(message) {
    message.secret = secret;
    post(JSON.stringify(message));
  }
  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
  }
  function toByteArray(value) {
    if (Array.isArray(value)) return value.map((b) => Number(b) & 255);
    const view = value instanceof ArrayBuffer
      ? new Uint8Array(value)
      : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return Array.from(view);
  }

  const transport = {
    separator: __SEPARATOR__,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        const message = { id, cmd: String(cmd) };
        if (args !== undefined && isBytes(args)) message.bytes = toByteArray(args);
        else message.payload = args === undefined ? {} : args;
        // Checked now, so that a value JSON cannot hold rejects at the call
        // even while the message waits for the secret.
        try {
          JSON.stringify(message);
        } catch (e) {
          reject(String(e));
          return;
        }
        pending.set(id, { resolve, reject });
        if (secret === null) waiting.push(message);
        else send(message);
      });
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  Object.defineProperty(transport, '_answer', {
    value(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(value);
    },
  });
  Object.defineProperty(transport, '_begin', {
    value(value) {
      secret = String(value);
      while (waiting.length > 0) send(waiting.shift());
    },
  });
  Object.defineProperty(transport, '_deliver', {
    value(handlerId, event) {
      const fn = callbacks.get(handlerId);
      if (fn) fn(event);
    },
  });
  Object.defineProperty(window, '__hostTransport', { value: Object.freeze(transport) });
})();
)JS";

// Replaces only the first occurrence and does nothing when the marker is absent. __POST__ receives
// the expression text as is, unquoted, so it must already be valid JavaScript.
void replace_once(std::string& text, std::string_view marker, std::string_view with) {
  const auto at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), with);
}

// JSON text is valid JavaScript except for U+2028/U+2029 in older engines;
// dump with ensure_ascii so the snippet is plain ASCII whatever the value.
std::string js_value(const nlohmann::json& value) {
  // The arguments mean no indentation, ensure_ascii, and replacing invalid UTF-8 instead of
  // throwing, so a bad byte inside a string becomes an escaped U+FFFD rather than an exception.
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string transport_script(std::string_view post_expression, char path_separator) {
  std::string script(kTransport);
  replace_once(script, "__POST__", post_expression);
  // The separator is quoted as a one-character JSON string, so a backslash arrives in the script
  // as "\\".
  replace_once(script, "__SEPARATOR__", js_value(std::string(1, path_separator)));
  return script;
}

std::string answer_script(std::uint64_t call_id, bool ok, const nlohmann::json& value) {
  // For call 7 answered ok with {"a":1} this yields
  // window.__hostTransport._answer(7,true,{"a":1}); _answer ignores an id the page is no longer
  // waiting for.
  return "window.__hostTransport._answer(" + std::to_string(call_id) + "," + (ok ? "true" : "false") +
         "," + js_value(value) + ");";
}

std::string begin_script(std::string_view secret) {
  // The secret goes in as a JSON string. _begin then sends every call that was queued while the
  // secret was absent.
  return "window.__hostTransport._begin(" + js_value(std::string(secret)) + ");";
}

std::string event_script(std::uint64_t handler_id, std::string_view event, std::uint64_t event_id,
                         const nlohmann::json& payload) {
  // The object carries exactly the event, id and payload members the page handler receives.
  // _deliver drops it when no callback is registered under handler_id.
  const nlohmann::json object = {{"event", std::string(event)}, {"id", event_id}, {"payload", payload}};
  return "window.__hostTransport._deliver(" + std::to_string(handler_id) + "," + js_value(object) + ");";
}

}  // namespace host
