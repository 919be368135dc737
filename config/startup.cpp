/*
 * Registers the host's three services and the command handler, builds the start-up context on a
 * separate thread, waits for it, and hands the context to run_host. The caller and the thread
 * share one StartupJob on the caller's stack, so the join must finish before the job is read or
 * goes out of scope.
 */
#include "config/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace config {
namespace {

struct StartupJob {
  const std::function<host::AppContext()>* build = nullptr;
  std::optional<host::AppContext> context;
};

void* startup_thread(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    // An exception leaves `context` empty; after the join the caller turns that into its own
    // failure text.
    job->context = (*job->build)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", kStartupThreadName, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed\n", kStartupThreadName);
  }
  return nullptr;
}

std::string thread_error(int code) {
  return "unable to create thread with 8MiB stack: " + std::string(std::strerror(code)) + " (os error " +
         std::to_string(code) + ")";
}

}  // namespace

std::string start_installer(StartupHost& host, host::CommandHandler handler,
                            const std::function<host::AppContext()>& build) {
  host.register_service(host::make_shell_service());
  host.register_service(host::make_opener_service());
  host.register_service(host::make_dialog_service());
  host.set_command_handler(std::move(handler));

  // The builder keeps all of its intermediate records at once; it gets a
  // stack of its own rather than whatever the main thread has left.
  StartupJob job;
  job.build = &build;
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return thread_error(rc);
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  if (rc == 0) rc = pthread_create(&thread, &attr, startup_thread, &job);
  // The attributes are released on both paths, before rc is checked; destroying them does not
  // affect a thread already created with them.
  pthread_attr_destroy(&attr);
  if (rc != 0) return thread_error(rc);
  pthread_setname_np(thread, kStartupThreadName);
  pthread_join(thread, nullptr);
  if (!job.context) return "creating the start-up configuration failed";

  return "Ошибка установки: " + host.run_host(std::move(*job.context));
}

}  // namespace config
