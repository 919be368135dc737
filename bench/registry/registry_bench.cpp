// Times writes into the registry stand-in: a number of new values into a
// fresh hive, the same names written again, and two processes writing at
// once. Not a test.
//
// Usage: registry_bench <scratch folder> [values]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes `count` values named <prefix><i>; false on the first failure.
bool write_values(const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    auto key = platform::open_user_key_for_setting(kRun);
    const std::string name = prefix + std::to_string(i);
    if (!key || !platform::set_string_value(*key, name, "/home/user/.local/share/" + name + "/Corlix Mail.exe")) {
      std::fprintf(stderr, "writing %s failed\n", name.c_str());
      return false;
    }
  }
  return true;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time (user and system) of this process and its ended children.
double cpu_milliseconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) total += t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
  }
  return total;
}

// Prints the wall and processor time since the start of a step; a loaded
// machine stretches the first far more than the second.
void report(const char* what, Clock::time_point start, double cpu_start) {
  std::printf("%s: %.1f ms (processor %.1f ms)\n", what, milliseconds_since(start), cpu_milliseconds() - cpu_start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: registry_bench <scratch folder> [values]\n");
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  setenv("XDG_CONFIG_HOME", argv[1], 1);

  auto start = Clock::now();
  double cpu = cpu_milliseconds();
  if (!write_values("new value ", count)) return 1;
  report((std::to_string(count) + " new values").c_str(), start, cpu);

  start = Clock::now();
  cpu = cpu_milliseconds();
  if (!write_values("new value ", count)) return 1;
  report(("the same " + std::to_string(count) + " values again").c_str(), start, cpu);

  start = Clock::now();
  cpu = cpu_milliseconds();
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) _exit(write_values("process " + std::to_string(w) + " value ", count / 2) ? 0 : 1);
  }
  bool ok = true;
  for (pid_t pid : writers) {
    int status = 0;
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  if (!ok) return 1;
  report(("two processes at once, " + std::to_string(count / 2) + " values each").c_str(), start, cpu);
  return 0;
}
