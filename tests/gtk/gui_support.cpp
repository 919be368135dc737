/*
 * Runs the GUI tests' support processes and hosts a page for them. A private Xvfb reports its
 * display number through a pipe, and ensure_display starts one per process and points DISPLAY at
 * it. spawn, environment_with and finish run other programs: they copy this environment with
 * changes, capture standard output and kill the child at a deadline. TestHost serves in-memory
 * assets and answers the page's calls, but only when a message carries the secret it injected into
 * the window's current local document. run_window and Watchdog bound one event loop: a side thread
 * destroys the window if the loop outlives its limit.
 */
#include "tests/gtk/gui_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "host/transport.h"

extern char** environ;

namespace gtktest {
namespace {

struct ChildProcess {
  pid_t pid = -1;
  // Stays -1 when output is not captured.
  int output_fd = -1;  // read end of the child's standard output
};

// Standard output goes to a pipe when `capture`, else with standard error to
// /dev/null.
ChildProcess spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   bool capture = true) {
  int out[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child; dup2 gives the child a copy of the write end
  // as standard output, without that flag.
  if (capture && pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file and finish would wait
  // out the whole deadline.
  if (capture) close(out[1]);
  if (failed != 0) {
    if (capture) close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  return {pid, out[0]};
}

// Drops every inherited variable named in `changes`, then appends those that have a value; {"A":
// "1", "B": nullopt} removes B and sets A=1.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.contains(name)) result.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

// Reads the child's output to its end and reaps it; kills it at the deadline.
CommandResult finish(ChildProcess child, std::chrono::seconds limit) {
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also reached after a poll timeout, since `continue` loops back here with no time left.
    if (left.count() <= 0) {
      kill(child.pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fd{child.output_fd, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(child.output_fd, buffer, sizeof buffer);
    // Zero means end of file: the child and every copy of the write end are closed.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.output_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  // exit_code stays -1 when the child was killed at the deadline or ended by a signal.
  if (!killed && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Lives for the whole process; stop_process_display resets it at exit, which terminates the
// server.
std::optional<XServer> process_display;

void stop_process_display() { process_display.reset(); }

}  // namespace

XServer::XServer() {
  // The display number comes back through -displayfd, so parallel test
  // processes never race for the same number.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child keeps only the write end, whose number it gets as the -displayfd argument; pipe()
  // without CLOEXEC lets that end survive the spawn.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // It reports every display number it finds taken; that is no news.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", "1920x1080x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int failed = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  std::string number;
  pollfd fd{fds[0], POLLIN, 0};
  char c;
  while (poll(&fd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb reported no display");
  display_ = ":" + number;
}

XServer::~XServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

Background::Background(const std::vector<std::string>& argv,
                       const std::map<std::string, std::optional<std::string>>& environment) {
  pid_ = spawn(argv, environment_with(environment), false).pid;
}

Background::~Background() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void ensure_display() {
  static std::once_flag once;
  std::call_once(once, [] {
    process_display.emplace();
    // Children started through environment_with copy environ, so they reach the same server, and
    // without WAYLAND_DISPLAY GTK has only the X display to use.
    setenv("DISPLAY", process_display->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    std::atexit(stop_process_display);
  });
}

host::WindowSettings installer_window_settings() {
  // The defaults of WindowSettings are the installer's for everything else
  // (not resizable, maximizable, private mode, no zoom keys).
  host::WindowSettings s;
  s.label = "main";
  s.start_page = "index.html";
  s.title = "Corlix Mail Setup";
  s.width = 1380;
  s.height = 840;
  return s;
}

std::vector<std::uint8_t> test_icon_pixels() {
  // Row-major, 4 bytes per pixel, 262144 bytes in all; pixel x=3, y=5 starts at (5*256+3)*4 =
  // 5132.
  std::vector<std::uint8_t> pixels(256 * 256 * 4);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = &pixels[(y * 256 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 128;
      p[3] = (x < 16 && y < 16) ? 0 : 255;
    }
  }
  return pixels;
}

void TestHost::add_asset(const std::string& path, std::string body, std::string mime_type) {
  // A later call with the same path replaces the earlier asset.
  assets_[path] = host::AssetResponse{std::vector<std::uint8_t>(body.begin(), body.end()), std::move(mime_type)};
}

std::string TestHost::transport_script(std::string_view post_expression) {
  return host::transport_script(post_expression, '/');
}

std::optional<host::AssetResponse> TestHost::serve_asset(std::string_view request_path) {
  // Every request is recorded, found or not; the std::less<> map finds a string_view without
  // building a string.
  requested_paths.emplace_back(request_path);
  const auto at = assets_.find(request_path);
  if (at == assets_.end()) return std::nullopt;
  return at->second;
}

void TestHost::answer(const std::string& label, std::uint64_t id, bool ok, const Json& value) {
  backend_.evaluate_script(label, host::answer_script(id, ok, value));
}

void TestHost::on_document_created(const std::string& window_label, bool local) {
  documents.push_back({window_label, local});
  // Erasing first means a non-local document in this window has no secret, so its messages are
  // recorded but never answered.
  secrets_.erase(window_label);
  if (!local) return;
  // Numbered by the document count, so the third document gets "test-secret-3" and a reloaded page
  // gets a new secret that the old one no longer matches.
  const std::string secret = "test-secret-" + std::to_string(documents.size());
  secrets_[window_label] = secret;
  backend_.evaluate_script(window_label, host::begin_script(secret));
}

void TestHost::on_page_message(const std::string& window_label, std::string_view text) {
  // Parsing without exceptions gives a discarded value for text that is not JSON; it is no object,
  // so the message is only recorded.
  PageMessage m{window_label, false, Json::parse(text, nullptr, false)};
  const auto secret = secrets_.find(window_label);
  if (secret != secrets_.end() && m.message.is_object()) {
    const auto sent = m.message.find("secret");
    m.trusted = sent != m.message.end() && *sent == secret->second;
  }
  messages.push_back(m);
  if (!m.trusted) return;
  // at() throws when an accepted message lacks "id" or "cmd".
  const std::uint64_t id = m.message.at("id").get<std::uint64_t>();
  const std::string cmd = m.message.at("cmd").get<std::string>();
  const Json payload = m.message.value("payload", Json());
  if (cmd == "echo") {
    answer(window_label, id, true, payload);
  } else if (cmd == "reject") {
    answer(window_label, id, false, payload.at("reason"));
  } else if (cmd == "bytes") {
    answer(window_label, id, true, m.message.at("bytes").size());
  } else if (cmd == "emit") {
    // One id per emission, shared by every handler it reaches.
    const std::uint64_t event_id = next_event_id_++;
    for (const Json& handler : payload.at("handlers")) {
      backend_.evaluate_script(window_label, host::event_script(handler.get<std::uint64_t>(),
                                                                payload.at("event").get<std::string>(),
                                                                event_id, payload.at("value")));
    }
    answer(window_label, id, true, nullptr);
  } else if (cmd == "report") {
    reports[payload.at("name").get<std::string>()] = payload;
    answer(window_label, id, true, nullptr);
  } else if (cmd == "finish") {
    // Gets no answer; destroying the window ends the page.
    backend_.destroy_window(window_label);
  } else if (on_other) {
    on_other(m);
  }
}

void TestHost::on_window_destroyed(const std::string& window_label) { destroyed.push_back(window_label); }

RunResult run_window(host::Backend& backend, host::BackendHost& host, const host::WindowSettings& settings,
                     const host::WindowIcon& icon, std::chrono::seconds limit) {
  RunResult result;
  // The window is created only after initialize succeeds; the error comes from whichever step
  // failed.
  auto status = backend.initialize();
  if (status) status = backend.create_window(settings, icon, host);
  if (!status) {
    result.error = status.error();
    return result;
  }
  result.created = true;

  Watchdog watchdog(backend, settings.label, limit);
  backend.run_event_loop();
  // The loop has returned, so stop runs on the window thread, as Watchdog needs; timed_out is true
  // only when the watchdog destroyed the window.
  result.timed_out = watchdog.stop();
  return result;
}

Watchdog::Watchdog(host::Backend& backend, std::string label, std::chrono::seconds limit)
    : state_(std::make_shared<State>()) {
  state_->backend = &backend;
  thread_ = std::thread([state = state_, limit, label = std::move(label)] {
    std::unique_lock lock(state->mutex);
    // Returns true when stop set loop_done before the limit; the thread then ends without posting
    // anything.
    if (state->ended.wait_for(lock, limit, [&] { return state->loop_done; })) return;
    state->backend->post_to_window_thread([state, label] {
      // Posted tasks outlive a loop that ended meanwhile; this one then finds
      // no backend and leaves the next test's loop alone.
      if (state->backend == nullptr) return;
      state->fired = true;
      state->backend->destroy_window(label);
    });
  });
}

bool Watchdog::stop() {
  bool fired = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->loop_done = true;
    // The posted task runs on the window thread, like stop, so once this runs any task still
    // queued sees no backend and does nothing.
    state_->backend = nullptr;
    fired = state_->fired;
  }
  state_->ended.notify_all();
  // Notified above, the thread returns at once, so the join does not wait out the limit.
  if (thread_.joinable()) thread_.join();
  return fired;
}

Watchdog::~Watchdog() { stop(); }

CommandResult run_command(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& environment,
                          std::chrono::seconds limit) {
  return finish(spawn(argv, environment_with(environment)), limit);
}

CommandResult run_child(const std::vector<std::string>& args,
                        const std::map<std::string, std::optional<std::string>>& environment,
                        std::chrono::seconds limit) {
  // /proc/self/exe names this running program, so the child is the same test binary with other
  // arguments.
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, environment, limit);
}

std::string make_temp_folder(const std::string& tag) {
  static std::atomic<int> counter{0};
  const auto path = std::filesystem::path(testing::TempDir()) /
                    (tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Clears anything left under the same name, so the folder always starts empty.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path.string();
}

}  // namespace gtktest
