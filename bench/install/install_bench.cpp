// One install_app of the benchmark archive against the three-tool pipeline
// that does the same work (curl -o, sha256sum, unzip -o), from the same
// loopback server, in one run; then the peak resident memory of this process
// against the archive's size.
//
// Usage: install_bench <url> <sha256> <archive size in bytes> <scratch folder>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/http.h"
#include "src/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counter : host::EventEmitter {
  int progress = 0;
  int complete = 0;
  void emit_event(std::string_view event, const host::Json&) override {
    if (event == "install_progress") ++progress;
    if (event == "install_complete") ++complete;
  }
};

// Peak resident set in bytes, as the kernel records it (VmHWM).
long long peak_resident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<long long>(usage.ru_maxrss) * 1024;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_bench <url> <sha256> <archive bytes> <scratch folder>\n");
    return 2;
  }
  const std::string url = argv[1];
  const std::string digest = argv[2];
  const double archive_bytes = std::atof(argv[3]);
  const std::filesystem::path scratch = argv[4];
  const std::string ours = (scratch / "installed").string();
  const std::string theirs = (scratch / "pipeline").string();
  std::filesystem::remove_all(ours);
  std::filesystem::remove_all(theirs);

  // Alternating rounds, the pipeline first so that both find the archive in
  // the page cache; the best time of each counts, which keeps a busy machine
  // from deciding the ratio.
  const std::string pipeline = "curl -sS -o " + quoted(theirs + ".zip") + " " + quoted(url) +
                               " && sha256sum " + quoted(theirs + ".zip") + " >/dev/null && unzip -o -q " +
                               quoted(theirs + ".zip") + " -d " + quoted(theirs);
  constexpr int kRounds = 3;
  double pipeline_seconds = 1e9;
  double install_seconds = 1e9;
  Counter events;
  const long long before = peak_resident();
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (std::system(pipeline.c_str()) != 0) {
      std::fprintf(stderr, "the pipeline failed\n");
      return 1;
    }
    pipeline_seconds = std::min(pipeline_seconds, seconds_since(start));

    events = Counter{};
    start = Clock::now();
    platform::Status done = installer::install_app(host::AppHandle(&events), ours,
                                                   installer::ArchiveSource{url, digest, net::Limits{}});
    install_seconds = std::min(install_seconds, seconds_since(start));
    if (!done.ok()) {
      std::fprintf(stderr, "install_app failed: %s\n", done.error().c_str());
      return 1;
    }
  }
  const long long peak = peak_resident();

  // Where the time goes: the download alone, measured after the peak was
  // read so that its second body does not count.
  const auto start = Clock::now();
  auto body = net::http_get_blocking(url);
  const double download_seconds = seconds_since(start);
  if (!body.ok()) {
    std::fprintf(stderr, "download failed: %s\n", body.error().c_str());
    return 1;
  }

  const double mb = 1024.0 * 1024.0;
  std::printf("archive              %.1f MiB, %d entries\n", archive_bytes / mb, events.progress);
  std::printf("curl+sha256sum+unzip %.3f s (best of %d)\n", pipeline_seconds, kRounds);
  std::printf("install_app          %.3f s (best of %d)\n", install_seconds, kRounds);
  std::printf("  of which download   %.3f s (measured apart)\n", download_seconds);
  std::printf("ratio                %.2f (install_app time / pipeline time; below 1 is faster)\n",
              install_seconds / pipeline_seconds);
  std::printf("peak resident        %.1f MiB (%.1f MiB before the call)\n", peak / mb, before / mb);
  std::printf("peak - archive       %.1f MiB (goal: at most 32 MiB)\n", (peak - archive_bytes) / mb);
  return 0;
}
