// handle_invoke: matches the application's seven command names, takes their
// arguments by key and answers the call once.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "host/call.h"
#include "platform/result.h"

namespace installer {

// The bodies the dispatcher runs. handle_invoke uses the real ones; tests may
// hand dispatch() recording bodies.
struct CommandBodies {
  // Runs in the background; `stop` is raised when the window is gone.
  std::function<platform::Status(const host::AppHandle&, const std::string&, std::stop_token)> install_app;
  std::function<platform::Status(const std::string&)> kill_process;
  std::function<platform::Status(const std::string&, const std::string&)> create_shortcut;
  std::function<void(const std::string&, const std::string&)> register_in_apps;
  std::function<platform::Status(const std::string&, const std::string&)> enable_autostart;
  std::function<platform::Status(const std::string&, bool)> save_autorun_setting;
  std::function<platform::Result<std::string>()> get_default_install_path;
};

CommandBodies real_command_bodies();

// True when the call was one of the seven commands and has been answered.
bool dispatch(const CommandBodies& bodies, host::CommandCall& call);

bool handle_invoke(host::CommandCall& call);

}  // namespace installer
