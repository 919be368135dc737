// The page side of the bridge: a small script that every backend injects at
// document start into the top frame of the local pages, and the script
// snippets the host runs in the page to hand over the document's secret,
// answer a call or deliver an event.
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
//   {"id": <call id>, "cmd": "<name>", "payload": <JSON value>, "secret": "<text>"}   or
//   {"id": <call id>, "cmd": "<name>", "bytes": [<0..255>, ...], "secret": "<text>"}
// where the secret is the one the host gave the document with begin_script;
// the transport holds calls back until it has one.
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

// Script that gives the page's transport the secret of its document; every
// message it sends from then on carries it.
std::string begin_script(std::string_view secret);

// Script that hands one event to the page handler registered as `handler_id`.
std::string event_script(std::uint64_t handler_id, std::string_view event, std::uint64_t event_id,
                         const nlohmann::json& payload);

}  // namespace host
