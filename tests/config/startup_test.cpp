/*
 * Checks config::start_installer against a host that records each call it receives. Services and
 * the command handler are registered first; the configuration callback then runs on a thread of
 * its own with a large stack and a fixed name; only a configuration that was built reaches
 * run_host. Each test reads the returned fatal message: the host's error behind a prefix, a fixed
 * message when the build throws, or a thread-creation error when no stack can be had.
 */
#include "config/startup.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Records what start-up asks of the host, in order.
class RecordingHost final : public config::StartupHost {
 public:
  // Labels in call order; tests compare the whole vector, or use back() to see how far start-up
  // got.
  std::vector<std::string> steps;
  // Returned by run_host as its error; the first test expects it behind a prefix in the fatal
  // message.
  std::string run_error = "event loop could not be created";

  void register_service(std::unique_ptr<host::Service> service) override {
    steps.push_back("service " + std::string(service->name()));
  }
  void set_command_handler(host::CommandHandler) override { steps.push_back("handler"); }
  std::string run_host(host::AppContext context) override {
    // A context without windows records "run ?" rather than indexing an empty vector.
    steps.push_back("run " + (context.windows.empty() ? std::string("?") : context.windows[0].label));
    return run_error;
  }
};

host::AppContext small_context() {
  host::AppContext context;
  host::WindowSettings w;
  w.label = "main";
  context.windows.push_back(w);
  return context;
}

TEST(Startup, OrdersServicesHandlerConfigurationThenHost) {
  RecordingHost host;
  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  char name[16] = {};
  bool other_thread = false;
  // The build callback records its own step, whether it runs off the calling thread, its stack
  // size and its thread name.
  const std::string fatal = config::start_installer(host, [](host::CommandCall&) { return false; }, [&] {
    host.steps.push_back("build");
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // The name is set from outside; wait for it rather than race it.
    for (int i = 0; i < 1000 && std::string(name) != config::kStartupThreadName; ++i) {
      pthread_getname_np(pthread_self(), name, sizeof name);
      usleep(1000);
    }
    return small_context();
  });
  EXPECT_EQ(host.steps, (std::vector<std::string>{"service shell", "service opener", "service dialog", "handler",
                                                  "build", "run main"}));
  EXPECT_TRUE(other_thread);
  // 0x800000 bytes is 8 MiB.
  EXPECT_GE(stack, std::size_t{0x800000});
  EXPECT_STREQ(name, config::kStartupThreadName);
  // Linux thread names hold at most 15 characters plus the terminator.
  EXPECT_LE(std::strlen(config::kStartupThreadName), 15u);
  EXPECT_EQ(fatal, "Ошибка установки: event loop could not be created");
}

TEST(Startup, ConfigurationThatFailsToBuildStopsBeforeTheHost) {
  RecordingHost host;
  testing::internal::CaptureStderr();
  const std::string fatal = config::start_installer(host, nullptr, []() -> host::AppContext {
    throw std::runtime_error("called `Result::unwrap()` on an `Err` value: invalid glob");
  });
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fatal, "creating the start-up configuration failed");
  EXPECT_NE(report.find("invalid glob"), std::string::npos) << report;
  // The build throws after the handler was set, so "handler" stays the last step and run_host is
  // never reached.
  EXPECT_EQ(host.steps.back(), "handler");  // never run
}

TEST(Startup, ThreadThatCannotBeCreatedIsReported) {
  // Without address space for an 8 MiB stack the thread cannot start.
  auto starved = [] {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first field of statm is the process's total size in pages, so used is the address space
    // already taken; the limit leaves only 2 MiB more, less than an 8 MiB stack needs.
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + 0x200000, used + 0x200000};
    setrlimit(RLIMIT_AS, &limit);
    RecordingHost host;
    const std::string fatal = config::start_installer(host, nullptr, small_context);
    std::fprintf(stderr, "%s\n", fatal.c_str());
    // Exit code 101 only when start-up stopped right after the handler without running the host;
    // _Exit skips destructors and atexit handlers in this starved child.
    std::_Exit(host.steps.back() == "handler" ? 101 : 1);
  };
  // A fresh process: glibc keeps the stacks of joined threads for reuse, so one
  // left by an earlier test would let the thread start without new memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(starved(), testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+");
}

}  // namespace
