/*
 * Implements the child-process roles that run_child_role picks by name. Each role makes its own
 * platform backend, does one job and prints a single JSON object on standard output, which the
 * parent test parses. managed_window loads a page that signals when it has loaded; a worker thread
 * then drives the window through xdotool and X11 property reads and finally closes it, and the
 * main thread prints once run_window has returned and the worker is joined. storage shows whether
 * a value written to localStorage outlives the run, depending on the incognito setting.
 */
#include "tests/gtk/child_roles.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "host/backend.h"
#include "tests/gtk/gui_support.h"
#include "tests/gtk/x11_probe.h"

namespace gtktest {
namespace {

// Reads what an earlier run left in the page's storage, then leaves a value
// of its own for the next run to find.
constexpr const char* kStoragePage = R"HTML(<!doctype html>
<html><body><script>
(async () => {
  const t = window.__hostTransport;
  const report = { name: 'storage' };
  try {
    report.before = localStorage.getItem('probe');
    localStorage.setItem('probe', 'kept');
    report.after = localStorage.getItem('probe');
  } catch (e) {
    report.error = String(e);
  }
  await t.invoke('report', report);
  t.invoke('finish', {});
})();
</script></body></html>
)HTML";

// Posts "ready" only after load, so the worker in managed_window starts on a window that already
// shows its page.
constexpr const char* kReadyPage = R"HTML(<!doctype html>
<html><body style="background:#0df189"><script>
  addEventListener('load', () => window.__hostTransport.invoke('ready', {}));
</script></body></html>
)HTML";

// Polls every 50 ms; returns true as soon as the condition holds, false once a check fails after
// the deadline has passed.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A size as a [width, height] array, the form the parent compares.
Json size_json(Size size) { return Json::array({size.width, size.height}); }

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Under a window manager: what it offers for the window, and what becomes of
// a resize, a maximize, a restore and a close asked of it.
int managed_window() {
  Json out;
  // Records whether a window manager appeared within 10 s, but goes on either way.
  out["window_manager"] = wait_for(window_manager_running, std::chrono::seconds(10));
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", kReadyPage, "text/html");
  std::thread worker;
  host.on_other = [&](const PageMessage& m) {
    // Later "ready" messages are ignored once the worker exists, so only one worker ever starts.
    if (m.message["cmd"] != "ready" || worker.joinable()) return;
    worker = std::thread([&] {
      using namespace std::chrono_literals;
      const std::string found = run_command({"/usr/bin/xdotool", "search", "--name", "^Corlix Mail Setup$"}).output;
      // Parses the leading window id from xdotool's decimal output.
      const unsigned long id = std::stoul(found);
      // Gives the window manager up to 5 s to publish the allowed actions; they are read even if
      // it never does.
      wait_for([&] { return !atom_property(id, "_NET_WM_ALLOWED_ACTIONS").empty(); }, 5s);
      out["allowed"] = atom_property(id, "_NET_WM_ALLOWED_ACTIONS");
      out["initial"] = size_json(client_size(id));
      ask_resize(id, 1000, 600);
      // Fixed waits, since no event marks the end of a resize or restore.
      std::this_thread::sleep_for(1s);
      out["after_resize"] = size_json(client_size(id));
      ask_maximize(id, true);
      wait_for([&] { return has(atom_property(id, "_NET_WM_STATE"), "_NET_WM_STATE_MAXIMIZED_VERT"); }, 5s);
      // The existing comment bounds this wait against the backend's restore delay; a shorter sleep
      // could capture the size from before that restore.
      std::this_thread::sleep_for(500ms);  // longer than the backend waits before it restores a size
      out["maximized_state"] = atom_property(id, "_NET_WM_STATE");
      out["maximized"] = size_json(client_size(id));
      ask_maximize(id, false);
      std::this_thread::sleep_for(1s);
      out["restored"] = size_json(client_size(id));
      // Closing ends run_window; host.destroyed then shows whether the close request destroyed the
      // window.
      ask_close(id);
    });
  };
  const RunResult run = run_window(*backend, host, installer_window_settings(), {}, std::chrono::seconds(40));
  // The worker writes into out, so it must be joined before the main thread adds to and prints it.
  if (worker.joinable()) worker.join();
  out["created"] = run.created;
  out["timed_out"] = run.timed_out;
  out["destroyed"] = host.destroyed;
  std::cout << out.dump() << std::endl;
  return 0;
}

// Only initializes the backend and reports whether that succeeded, with its error when not.
int no_display() {
  auto backend = host::make_platform_backend();
  const auto status = backend->initialize();
  Json out = {{"initialized", status.ok()}};
  if (!status) out["error"] = status.error();
  std::cout << out.dump() << std::endl;
  return 0;
}

// One result per item, in order; a failure does not stop the remaining items.
int open_each(const std::vector<std::string>& items) {
  auto backend = host::make_platform_backend();
  Json out = Json::array();
  for (const std::string& item : items) {
    const auto status = backend->open_with_default_program(item);
    out.push_back(status ? Json{{"ok", true}} : Json{{"ok", false}, {"error", status.error()}});
  }
  std::cout << out.dump() << std::endl;
  return 0;
}

int storage(const std::vector<std::string>& args) {
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", kStoragePage, "text/html");
  host::WindowSettings settings = installer_window_settings();
  // Incognito unless the first argument is "shared"; only shared runs can report a "before" value
  // left by an earlier run.
  settings.incognito = args.empty() || args[0] != "shared";
  const RunResult run = run_window(*backend, host, settings);
  Json out = {{"created", run.created}, {"timed_out", run.timed_out}, {"error", run.error}};
  // No storage entry when the page never reported, for example after a timeout.
  if (host.reports.contains("storage")) out["storage"] = host.reports["storage"];
  std::cout << out.dump() << std::endl;
  return 0;
}

}  // namespace

// Exact matches only; an unknown role prints to stderr and returns 2, the same code the boundary
// roles give for bad arguments.
int run_child_role(const std::string& role, const std::vector<std::string>& args) {
  if (role == "no-display") return no_display();
  if (role == "open") return open_each(args);
  if (role == "storage") return storage(args);
  if (role == "managed-window") return managed_window();
  if (role == "boundary-page") return boundary_page(args);
  if (role == "boundary-drop") return boundary_drop(args);
  std::cerr << "unknown child role " << role << "\n";
  return 2;
}

}  // namespace gtktest
