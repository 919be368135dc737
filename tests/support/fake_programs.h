// Helpers for tests that put stand-in programs on PATH and point the
// environment at scratch folders. Header-only; each test program includes it.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace testsupport {

namespace stdfs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its
// contents when the owner goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "corlix-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    stdfs::remove_all(path_, ignored);
  }

  const stdfs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  stdfs::path path_;
};

// Sets (or, with nullopt, removes) an environment variable and puts the old
// state back when the owner goes out of scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Changes the current folder and changes back when the owner goes out of scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const stdfs::path& folder) : old_(stdfs::current_path()) {
    stdfs::current_path(folder);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() { stdfs::current_path(old_); }

 private:
  stdfs::path old_;
};

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline void write_executable(const std::string& path, const std::string& content) {
  write_file(path, content);
  ::chmod(path.c_str(), 0755);
}

// A shell script standing in for a program. Each run records, under the
// script's own path with a suffix:
//   .pid   its process id, written first
//   .args  its arguments, each followed by a NUL byte
//   .fds   where its standard input, output and error lead, one per line
// The .args and .fds files appear whole (written aside, then renamed), so
// their presence means the run got that far. Then the script writes
// `flood_bytes` to standard output and to standard error, one after the
// other, and exits with `exit_code`. It names the tools it uses by full path,
// since the tests narrow PATH down to the stand-ins.
struct RecordingProgram {
  std::string path;

  static RecordingProgram create(const std::string& path, std::size_t flood_bytes = 0,
                                 int exit_code = 0) {
    // What an earlier stand-in of the same path recorded must not pass for a new run.
    for (const char* suffix : {".pid", ".args", ".fds"}) stdfs::remove(path + suffix);
    std::string script =
        "#!/bin/sh\n"
        "out='" +
        path +
        "'\n"
        "echo $$ > \"$out.pid\"\n"
        ": > \"$out.args.part\"\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$out.args.part\"; done\n"
        "/bin/mv \"$out.args.part\" \"$out.args\"\n"
        "f0=$(/bin/readlink /proc/$$/fd/0) f1=$(/bin/readlink /proc/$$/fd/1)"
        " f2=$(/bin/readlink /proc/$$/fd/2)\n"
        "printf '%s\\n%s\\n%s\\n' \"$f0\" \"$f1\" \"$f2\" > \"$out.fds.part\"\n"
        "/bin/mv \"$out.fds.part\" \"$out.fds\"\n";
    if (flood_bytes > 0) {
      const std::string width = std::to_string(flood_bytes);
      script += "printf '%" + width + "s' out\n";
      script += "printf '%" + width + "s' err >&2\n";
    }
    script += "exit " + std::to_string(exit_code) + "\n";
    write_executable(path, script);
    return RecordingProgram{path};
  }

  bool ran() const { return stdfs::exists(path + ".args"); }

  std::vector<std::string> args() const {
    std::vector<std::string> args;
    auto raw = read_file(path + ".args");
    if (!raw) return args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < raw->size(); ++i) {
      if ((*raw)[i] == '\0') {
        args.push_back(raw->substr(start, i - start));
        start = i + 1;
      }
    }
    return args;
  }

  // The targets of fds 0, 1 and 2 ("/dev/null", "pipe:[...]").
  std::vector<std::string> fds() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path + ".fds").value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // For programs that are not waited for: polls until the run has recorded
  // its streams, or gives up after `limit`.
  bool wait_until_ran(std::chrono::seconds limit = std::chrono::seconds(20)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stdfs::exists(path + ".fds")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Ends a run that hangs, so that a test caught in a deadlock can fail
  // instead of waiting forever.
  void kill_run() const {
    auto pid = read_file(path + ".pid");
    if (pid && !pid->empty()) ::kill(std::stoi(*pid), SIGKILL);
  }
};

}  // namespace testsupport
