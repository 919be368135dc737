// The page side of the bridge: a small script that every backend injects at
// document start into the top frame, and the script snippets the host runs in
// the page to answer a call or deliver an event.
//
// Page-facing object (internal; only the page bundle's bridge module uses it):
//   window.__hostTransport.separator           "/" or "\\": the system's path separator
//   window.__hostTransport.invoke(cmd, args)   -> Promise; args is an object, or an
//                                                ArrayBuffer / typed array / array for
//                                                a raw-bytes payload
//   window.__hostTransport.registerCallback(fn)   -> number (handler id)
//   window.__hostTransport.unregisterCallback(id)
// An event reaches the handler fn as { event, id, payload }.
//
// Messages posted to the host are JSON texts:
//   {"id": <call id>, "cmd": "<name>", "payload": <JSON value>}   or
//   {"id": <call id>, "cmd": "<name>", "bytes": [<0..255>, ...]}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace host {

// The script to inject. `post_expression` is a JavaScript expression that
// evaluates to a function taking the message text, for example
// "(m) => window.webkit.messageHandlers.ipc.postMessage(m)".
std::string transport_script(std::string_view post_expression, char path_separator);

// Script that settles the page's promise of call `call_id`.
std::string answer_script(std::uint64_t call_id, bool ok, const nlohmann::json& value);

// Script that hands one event to the page handler registered as `handler_id`.
std::string event_script(std::uint64_t handler_id, std::string_view event, std::uint64_t event_id,
                         const nlohmann::json& payload);

}  // namespace host
