#include "src/dispatch.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace installer {
namespace {

void answer(host::CommandCall& call, const platform::Status& outcome) {
  if (outcome) {
    host::resolve_call(call, nullptr);
  } else {
    host::reject_call(call, outcome.error());
  }
}

void answer(host::CommandCall& call, const platform::Result<std::string>& outcome) {
  if (outcome) {
    host::resolve_call(call, *outcome);
  } else {
    host::reject_call(call, outcome.error());
  }
}

template <class T>
bool take_one(host::CommandCall& call, std::string_view key, std::optional<T>& slot) {
  platform::Result<T> taken = host::extract_command_arg<T>(call, key);
  if (!taken) {
    host::reject_call(call, taken.error());
    return false;
  }
  slot = std::move(*taken);
  return true;
}

// Takes the keys in the order given and runs `body` with them. The first key
// that cannot be taken answers the call with its refusal: later keys are not
// looked at and the body does not run. Either way the call is answered.
template <class... T, class Body>
void run_with(host::CommandCall& call, const std::string_view (&keys)[sizeof...(T)], Body body) {
  std::tuple<std::optional<T>...> taken;
  const bool all_taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (take_one(call, keys[I], std::get<I>(taken)) && ...);
  }(std::index_sequence_for<T...>{});
  if (!all_taken) return;

  auto run = [&](std::optional<T>&... value) { return body(*value...); };
  if constexpr (std::is_void_v<decltype(std::apply(run, taken))>) {
    std::apply(run, taken);
    host::resolve_call(call, nullptr);
  } else {
    answer(call, std::apply(run, taken));
  }
}

}  // namespace

bool dispatch(const CommandBodies& bodies, host::CommandCall& call) {
  const std::string& command = call.command;
  if (command == "install_app") {
    // The application handle comes from the calling window, never from the
    // arguments: a key "app" sent by the page is ignored.
    std::optional<std::string> install_path;
    if (!take_one(call, "installPath", install_path)) return true;
    // The download and the extraction take long: they run in the background,
    // and the call is answered when they end.
    const host::AppHandle app = call.app;
    app.run_in_background([body = bodies.install_app, call = std::move(call),
                           install_path = std::move(*install_path)](std::stop_token stop) mutable {
      answer(call, body(call.app, install_path, std::move(stop)));
    });
  } else if (command == "kill_process") {
    run_with<std::string>(call, {"processName"}, bodies.kill_process);
  } else if (command == "create_shortcut") {
    run_with<std::string, std::string>(call, {"appPath", "shortcutName"}, bodies.create_shortcut);
  } else if (command == "register_in_apps") {
    run_with<std::string, std::string>(call, {"installPath", "version"}, bodies.register_in_apps);
  } else if (command == "enable_autostart") {
    run_with<std::string, std::string>(call, {"appPath", "appName"}, bodies.enable_autostart);
  } else if (command == "save_autorun_setting") {
    run_with<std::string, bool>(call, {"path", "autorun"}, bodies.save_autorun_setting);
  } else if (command == "get_default_install_path") {
    // Takes no arguments, so whatever payload came along is never looked at.
    answer(call, bodies.get_default_install_path());
  } else {
    return false;
  }
  return true;
}

}  // namespace installer
