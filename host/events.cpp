/*
 * Listeners live in one mutex-guarded list, so every method may be called from any thread. Ids
 * come from a counter that starts at 1. deliveries returns copies, which stay usable after the
 * lock is released.
 */
#include "host/events.h"

#include <algorithm>
#include <cctype>

namespace host {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint64_t EventBus::listen(std::string event, std::string window, std::optional<std::string> target,
                               std::uint64_t handler) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = next_id_++;
  listeners_.push_back(Listener{id, std::move(event), std::move(window), std::move(target), handler});
  return id;
}

void EventBus::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard guard(lock_);
  // Both the id and the event name must match, so an id given with a different name removes
  // nothing.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
}

void EventBus::forget_window(std::string_view window) {
  std::lock_guard guard(lock_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
}

std::vector<EventBus::Listener> EventBus::deliveries(std::string_view event,
                                                     const std::optional<std::string>& target) const {
  std::lock_guard guard(lock_);
  std::vector<Listener> out;
  for (const Listener& l : listeners_) {
    if (l.event != event) continue;
    // With a target, a listener in that window is reached unless it was registered for some other
    // label. Without a target, every listener of the name is reached, whatever its own target.
    if (target) {
      if (l.window != *target) continue;
      if (l.target && *l.target != *target) continue;
    }
    out.push_back(l);
  }
  return out;
}

}  // namespace host
