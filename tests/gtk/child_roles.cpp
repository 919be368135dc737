#include "tests/gtk/child_roles.h"

#include <cstdio>
#include <iostream>

#include "host/backend.h"
#include "tests/gtk/gui_support.h"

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

int no_display() {
  auto backend = host::make_platform_backend();
  const auto status = backend->initialize();
  Json out = {{"initialized", status.ok()}};
  if (!status) out["error"] = status.error();
  std::cout << out.dump() << std::endl;
  return 0;
}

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
  settings.incognito = args.empty() || args[0] != "shared";
  const RunResult run = run_window(*backend, host, settings);
  Json out = {{"created", run.created}, {"timed_out", run.timed_out}, {"error", run.error}};
  if (host.reports.contains("storage")) out["storage"] = host.reports["storage"];
  std::cout << out.dump() << std::endl;
  return 0;
}

}  // namespace

int run_child_role(const std::string& role, const std::vector<std::string>& args) {
  if (role == "no-display") return no_display();
  if (role == "open") return open_each(args);
  if (role == "storage") return storage(args);
  std::cerr << "unknown child role " << role << "\n";
  return 2;
}

}  // namespace gtktest
