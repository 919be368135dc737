// Starting programs named bare on POSIX systems.
//
// The commands expect the Windows behaviour: the program is found in trusted
// folders only (never beside the installer, never in the current folder), its
// arguments arrive whole, and a failure to start is reported with the system's
// own error text. Here that means: the absolute PATH folders, execve() with an
// argument vector, and the exec error carried back through a close-on-exec pipe.
//
// Between fork() and execve() the child only calls async-signal-safe functions;
// everything it needs is prepared by the parent beforehand.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/process.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kProgramNotFound = "program not found";
constexpr const char* kNulByte = "nul byte found in provided data";

// A file descriptor closed when its owner goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::optional<std::string> canonical_folder(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The folder of the running executable, symbolic links resolved.
std::optional<std::string> own_folder() {
  auto exe = canonical_folder("/proc/self/exe");
  if (!exe) return std::nullopt;
  std::size_t slash = exe->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : exe->substr(0, slash);
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The descriptors handed to the child are moved above 2, so that putting them
// in place as 0, 1 and 2 can never overwrite one that is still to be placed.
Result<UniqueFd> high_fd(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Err{last_os_error_text()};
  return UniqueFd(moved);
}

Result<UniqueFd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return Err{last_os_error_text()};
  return high_fd(UniqueFd(fd));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Err{last_os_error_text()};
  UniqueFd r(fds[0]);
  auto w = high_fd(UniqueFd(fds[1]));
  if (!w) return Err{w.error()};
  auto rh = high_fd(std::move(r));
  if (!rh) return Err{rh.error()};
  return Pipe{std::move(*rh), std::move(*w)};
}

// The program and its argument vector, ready for execve().
struct Launch {
  std::string path;
  std::vector<std::string> args;
  std::vector<char*> argv;
};

Result<Launch> prepare(std::string_view bare_name, const std::vector<std::string>& args) {
  auto path = find_program(bare_name);
  if (!path) return Err{path.error()};
  for (const auto& arg : args) {
    if (holds_nul(arg)) return Err{kNulByte};
  }
  Launch launch{std::move(*path), {}, {}};
  launch.args.reserve(args.size() + 1);
  launch.args.emplace_back(bare_name);
  launch.args.insert(launch.args.end(), args.begin(), args.end());
  for (auto& arg : launch.args) launch.argv.push_back(arg.data());
  launch.argv.push_back(nullptr);
  return launch;
}

void write_errno_and_exit(int error_fd, int error) {
  // Nothing to do if the parent is gone; the exit status is never read.
  [[maybe_unused]] ssize_t n = ::write(error_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the forked child: puts the streams in place and replaces the image.
// Every descriptor above 2 is closed by the exec, the error pipe included, so
// the parent's read of that pipe ends with nothing once the program runs.
[[noreturn]] void exec_child(const Launch& launch, const int stdio[3], int error_fd,
                             const sigset_t& original_mask) {
  for (int target = 0; target < 3; ++target) {
    if (::dup2(stdio[target], target) < 0) write_errno_and_exit(error_fd, errno);
  }
  // Descriptors the rest of the process opened without close-on-exec must not
  // leak into the program.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // An ignored SIGPIPE would survive the exec and change how the program
  // behaves on a closed stream; the signal mask goes back to what it was.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  ::sigprocmask(SIG_SETMASK, &original_mask, nullptr);
  ::execve(launch.path.c_str(), launch.argv.data(), environ);
  write_errno_and_exit(error_fd, errno);
  __builtin_unreachable();
}

pid_t wait_for(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

// Reads the child's exec result: 0 once the program runs, else its errno.
int read_exec_error(int error_fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(error_fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

// Starts the program. With `detached` the program runs as a grandchild whose
// parent exits at once and is reaped here, so no zombie is left for anybody
// to collect; otherwise the returned pid is the program's, to be waited for.
Result<pid_t> spawn(const Launch& launch, const int stdio[3], bool detached) {
  auto error_pipe = make_pipe();
  if (!error_pipe) return Err{error_pipe.error()};

  // No signal handler of the parent may run in the child before the exec.
  sigset_t all, original;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &original);
  pid_t pid = ::fork();
  if (pid == 0) {
    int error_fd = error_pipe->write.get();
    if (detached) {
      // _Fork, unlike fork, runs no fork handlers and so may be called here.
      pid_t grandchild = ::_Fork();
      if (grandchild < 0) write_errno_and_exit(error_fd, errno);
      if (grandchild > 0) ::_exit(0);
    }
    exec_child(launch, stdio, error_fd, original);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &original, nullptr);
  if (pid < 0) return Err{os_error_text(fork_error)};

  error_pipe->write.reset();
  int exec_error = read_exec_error(error_pipe->read.get());
  if (detached || exec_error != 0) wait_for(pid);
  if (exec_error != 0) return Err{os_error_text(exec_error)};
  return pid;
}

// Reads both pipes to their end at the same time: a child that fills one of
// them while we wait on the other would otherwise never finish.
Status drain(UniqueFd out, UniqueFd err) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  char buffer[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Err{last_os_error_text()};
    }
    for (auto& p : fds) {
      if (p.fd < 0 || p.revents == 0) continue;
      ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        p.fd = -1;  // poll() skips negative descriptors
        --open_count;
      }
    }
  }
  return {};
}

}  // namespace

Result<std::string> find_program(std::string_view bare_name) {
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr || bare_name.empty()) return Err{kProgramNotFound};
  const auto skipped = own_folder();
  std::string_view rest(path_var);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // Empty and relative entries name the current folder (or one below it).
    if (!folder.empty() && folder.front() == '/' &&
        (!skipped || canonical_folder(folder) != skipped)) {
      std::string candidate = folder;
      if (candidate.back() != '/') candidate += '/';
      candidate += bare_name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Err{kProgramNotFound};
}

Status run_to_end(std::string_view bare_name, const std::vector<std::string>& args) {
  auto launch = prepare(bare_name, args);
  if (!launch) return Err{launch.error()};
  auto null = open_null();
  if (!null) return Err{null.error()};
  auto out = make_pipe();
  if (!out) return Err{out.error()};
  auto err = make_pipe();
  if (!err) return Err{err.error()};

  const int stdio[3] = {null->get(), out->write.get(), err->write.get()};
  auto pid = spawn(*launch, stdio, /*detached=*/false);
  if (!pid) return Err{pid.error()};
  // Our copies of the write ends must go, or the reads below never see the end.
  out->write.reset();
  err->write.reset();
  Status drained = drain(std::move(out->read), std::move(err->read));
  wait_for(*pid);
  return drained;
}

Status start_detached(std::string_view bare_name, const std::vector<std::string>& args) {
  auto launch = prepare(bare_name, args);
  if (!launch) return Err{launch.error()};
  auto null = open_null();
  if (!null) return Err{null.error()};
  const int stdio[3] = {null->get(), null->get(), null->get()};
  auto pid = spawn(*launch, stdio, /*detached=*/true);
  if (!pid) return Err{pid.error()};
  return {};
}

}  // namespace platform
