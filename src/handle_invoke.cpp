#include "src/commands.h"
#include "src/dispatch.h"

namespace installer {

CommandBodies real_command_bodies() {
  CommandBodies bodies;
  // install_app's archive source has a default; the page never chooses it.
  bodies.install_app = [](const host::AppHandle& app, const std::string& install_path, std::stop_token stop) {
    return install_app(app, install_path, compiled_archive_source(), std::move(stop));
  };
  bodies.kill_process = kill_process;
  bodies.create_shortcut = create_shortcut;
  bodies.register_in_apps = register_in_apps;
  bodies.enable_autostart = enable_autostart;
  bodies.save_autorun_setting = save_autorun_setting;
  bodies.get_default_install_path = get_default_install_path;
  return bodies;
}

bool handle_invoke(host::CommandCall& call) {
  // The table holds no state, so one copy serves every call.
  static const CommandBodies bodies = real_command_bodies();
  return dispatch(bodies, call);
}

}  // namespace installer
