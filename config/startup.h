// The installer's start: the host's services and command handler are set up,
// the start-up configuration is built on a thread of its own, and the host is
// run with it. The host is reached through StartupHost so that the order can
// be checked without a window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/app_context.h"
#include "host/app_context.h"
#include "host/call.h"
#include "host/host.h"

namespace config {

class StartupHost {
 public:
  virtual ~StartupHost() = default;
  virtual void register_service(std::unique_ptr<host::Service> service) = 0;
  virtual void set_command_handler(host::CommandHandler handler) = 0;
  // Builds the host and runs it; when the last window is gone the process
  // ends inside. Returns only with the error of a host that cannot be built.
  virtual std::string run_host(host::AppContext context) = 0;
};

// The start-up thread's stack and name (at most 15 characters on Linux).
inline constexpr std::size_t kStartupStackSize = 0x800000;
inline constexpr const char* kStartupThreadName = "startup-config";

// Registers the shell, opener and dialog services, then `handler`, builds the
// configuration with `build` on the start-up thread, waits for it and runs the
// host. Returns the fatal-error text when something fails; with a real host it
// does not return otherwise.
std::string start_installer(StartupHost& host, host::CommandHandler handler,
                            const std::function<host::AppContext()>& build = build_app_context);

}  // namespace config
