// The page's event listeners, by event name. Emitting yields the deliveries;
// the host turns each into a script in the listener's window.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Only these characters, so that a name can be written anywhere unquoted.
bool valid_event_name(std::string_view name);

class EventBus {
 public:
  struct Listener {
    std::uint64_t id = 0;
    std::string event;
    std::string window;                 // where the handler lives
    std::optional<std::string> target;  // only events sent to this label (or to everyone)
    std::uint64_t handler = 0;          // the page's callback number
  };

  std::uint64_t listen(std::string event, std::string window, std::optional<std::string> target,
                       std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t id);
  void forget_window(std::string_view window);

  // The listeners that an emission of `event` reaches: every one of that name
  // when `target` is empty, otherwise those in the window `target`.
  std::vector<Listener> deliveries(std::string_view event, const std::optional<std::string>& target) const;

 private:
  mutable std::mutex lock_;
  std::uint64_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace host
