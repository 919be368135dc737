// The real host core with the installer's start-up configuration over this
// backend: routing, the access check by origin, events, the folder picker
// and "plugin:window|destroy" ending the event loop. Only the page is the
// test's own (fixtures/host_page, embedded by the same build step as the
// real page).
#include <httplib.h>

#include <thread>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "host/host.h"
#include "tests/gtk/gtk_helpers.h"
#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

TEST(HostTest, RealHostAnswersChecksAccessAndEndsOnWindowDestroy) {
  ensure_display();
  const std::string picked = make_temp_folder("picked");

  httplib::Server server;
  server.set_keep_alive_max_count(1);
  server.Get("/remote.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><html><body><script>
      (async () => {
        const t = window.__hostTransport;
        const r = { name: 'remote' };
        try { await t.invoke('plugin:window|destroy', { label: 'main' }); r.destroy = 'resolved'; }
        catch (e) { r.destroy = e; }
        await t.invoke('report', r);
        location.href = 'corlix://localhost/index.html?again';
      })();
    </script></body></html>)",
                    "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  std::map<std::string, Json> reports;
  host::Host host;
  host.register_service(host::make_shell_service());
  host.register_service(host::make_opener_service());
  host.register_service(host::make_dialog_service());
  host.set_command_handler([&](host::CommandCall& call) {
    const Json* args = std::get_if<Json>(&call.payload);
    if (call.command == "report" && args != nullptr) {
      reports[args->at("name").get<std::string>()] = *args;
    } else if (call.command == "emit_progress") {
      call.app.emit_event("install_progress", 42);
    } else if (call.command == "remote_address") {
      host::resolve_call(call, "http://127.0.0.1:" + std::to_string(port));
      return true;
    } else {
      return false;
    }
    host::resolve_call(call, nullptr);
    return true;
  });
  // The user goes to the folder and, once the chooser shows it, clicks
  // the select button.
  when_shown(GTK_TYPE_FILE_CHOOSER_DIALOG, [&](GtkWidget* dialog) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), picked.c_str());
    repeat_until_done([&, chooser = GTK_FILE_CHOOSER(dialog)] {
      gchar* chosen = gtk_file_chooser_get_filename(chooser);
      const bool there = chosen != nullptr && picked == chosen;
      g_free(chosen);
      if (there) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      return there;
    });
  });

  host::AppContext context = config::build_app_context();
  ASSERT_EQ(context.windows.size(), 1u);
  const platform::Status status = [&] {
    Watchdog watchdog(host.backend(), "main", std::chrono::seconds(40));
    auto ran = host.run(std::move(context));
    EXPECT_FALSE(watchdog.stop()) << "the page never destroyed its window";
    return ran;
  }();
  server.stop();
  serving.join();

  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(host.has_window("main"));
  const Json& local = reports["local"];
  EXPECT_EQ(local["notFound"], Json({{"rejected", "Command no_such_command not found"}}));
  EXPECT_EQ(local["shell"], Json({{"rejected", "Command plugin:shell|execute not allowed by ACL"}}));
  EXPECT_EQ(local["caseDiffers"], Json({{"rejected", "Command plugin:Dialog|open not allowed by ACL"}}));
  EXPECT_TRUE(local["listen"].contains("resolved")) << local["listen"].dump();
  EXPECT_EQ(local["progress"], Json::array({42}));
  EXPECT_EQ(local["folder"], Json({{"resolved", picked}}));
  EXPECT_EQ(reports["remote"]["destroy"], "Command plugin:window|destroy not allowed by ACL");
  EXPECT_TRUE(reports.contains("again"));
}

}  // namespace
}  // namespace gtktest
