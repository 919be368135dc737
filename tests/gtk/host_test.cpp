// The real host core with the installer's start-up configuration and its
// command handler over this backend: routing, the access check, events, the
// folder picker, a frame of another origin that gets nothing, and
// "plugin:window|destroy" ending the event loop. Only the page is the test's
// own (fixtures/host_page, embedded by the same build step as the real page).
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "host/host.h"
#include "platform/registry.h"
#include "src/dispatch.h"
#include "tests/gtk/gtk_helpers.h"
#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

TEST(HostTest, RealHostAnswersChecksAccessAndEndsOnWindowDestroy) {
  ensure_display();
  const std::string picked = make_temp_folder("picked");

  // The registry stand-in lives under the configuration folder.
  const std::string config_home = make_temp_folder("config");
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);

  // A frame of another origin reaches the web view's message channel but not
  // the page's transport: it posts calls itself, in the transport's form,
  // with no secret, an empty one and a guessed one.
  httplib::Server server;
  server.set_keep_alive_max_count(1);
  server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"(<!doctype html><html><body><script>
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
      const calls = [
        { cmd: 'plugin:window|destroy', payload: { label: 'main' } },
        { cmd: 'enable_autostart', payload: { appPath: '/tmp/frame/app', appName: 'From Frame' } },
        { cmd: 'report', payload: { name: 'frame' } },
        { cmd: 'plugin:opener|open_path', payload: { path: '/tmp/frame/app' } },
      ];
      let id = 1;
      for (const call of calls) {
        for (const secret of [undefined, '', 'guess']) {
          const message = { id: id++, cmd: call.cmd, payload: call.payload };
          if (secret !== undefined) message.secret = secret;
          if (channel) channel.postMessage(JSON.stringify(message));
        }
      }
      let topTransport;
      try { topTransport = typeof window.top.__hostTransport; } catch (e) { topTransport = 'unreachable'; }
      window.parent.postMessage({ channel: typeof channel, posted: id - 1, ownTransport: typeof window.__hostTransport, topTransport }, '*');
    </script></body></html>)",
                    "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  std::map<std::string, Json> reports;
  std::vector<std::string> commands;
  host::Host host;
  host.register_service(host::make_shell_service());
  host.register_service(host::make_opener_service());
  host.register_service(host::make_dialog_service());
  host.set_command_handler([&](host::CommandCall& call) {
    commands.push_back(call.command);
    const Json* args = std::get_if<Json>(&call.payload);
    if (call.command == "report" && args != nullptr) {
      reports[args->at("name").get<std::string>()] = *args;
    } else if (call.command == "emit_progress") {
      call.app.emit_event("install_progress", 42);
    } else if (call.command == "remote_address") {
      host::resolve_call(call, "http://127.0.0.1:" + std::to_string(port));
      return true;
    } else {
      return installer::handle_invoke(call);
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

  // The frame posted all its calls and none of them ran: the window was
  // destroyed once, by the local page; no report, no autostart value.
  const Json& after = reports["afterFrame"];
  EXPECT_EQ(after["frame"], Json({{"channel", "object"}, {"posted", 12}, {"ownTransport", "undefined"},
                                  {"topTransport", "unreachable"}}));
  EXPECT_EQ(after["frameTransport"], "unreachable");
  EXPECT_FALSE(reports.contains("frame"));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "enable_autostart"), 1) << "only the local page's";
  constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  EXPECT_EQ(platform::read_user_string_value(kRun, "From Frame"), std::nullopt);
  // The same command from the local page did write its value.
  EXPECT_EQ(after["autostart"], Json({{"resolved", nullptr}}));
  EXPECT_EQ(platform::read_user_string_value(kRun, "Local Page"), "/opt/local page/app");
  // A new local document gets its own secret and keeps working.
  EXPECT_TRUE(reports.contains("again"));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace gtktest
