// The window keeps to the host's own pages: every way a page (or a frame in
// it) may take the top frame elsewhere is refused, new windows are refused,
// navigations within the local origin go on, and a file dropped onto the
// window never navigates it.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/gtk/child_roles.h"
#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

// The window of the installer's title, and the centre of its web view in
// screen coordinates (window thread only).
std::pair<int, int> view_centre() {
  GList* windows = gtk_window_list_toplevels();
  std::pair<int, int> centre{-1, -1};
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    const char* title = gtk_window_get_title(window);
    if (title == nullptr || std::string(title) != "Corlix Mail Setup") continue;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    GdkWindow* gdk_window = view != nullptr ? gtk_widget_get_window(view) : nullptr;
    if (gdk_window == nullptr) continue;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    GtkAllocation box;
    gtk_widget_get_allocation(view, &box);
    centre = {x + box.x + box.width / 2, y + box.y + box.height / 2};
  }
  g_list_free(windows);
  return centre;
}

// Where the navigations go: a server on 127.0.0.1 that notes every path it
// serves. Its pages, were one ever the window's top document, would post to
// the web view's message channel, which the test would see.
class Elsewhere {
 public:
  Elsewhere() {
    server_.set_keep_alive_max_count(1);
    const auto page = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        served_.insert(req.path);
      }
      changed_.notify_all();
      res.set_content(R"(<!doctype html><html><body>elsewhere<script>
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(
          { id: 1, cmd: 'report', payload: { name: 'elsewhere', href: location.href } }));
      </script></body></html>)",
                      "text/html");
    };
    server_.Get(R"(/target-.*)", page);
    server_.Post(R"(/target-.*)", page);
    // Answers once `path` was served, or "no" after `within` seconds: long
    // where the request is expected (a busy machine may be slow to send it),
    // short where it must never come.
    server_.Get("/seen", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.get_param_value("path");
      const std::chrono::seconds within(std::stoi(req.get_param_value("within")));
      std::unique_lock lock(mutex_);
      const bool seen = changed_.wait_for(lock, within, [&] { return served_.contains(path); });
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content(seen ? "yes" : "no", "text/plain");
    });
    // A frame that takes the top frame elsewhere when it is clicked.
    server_.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><html><body style="margin:0;height:100vh" onclick="
        top.location.href = location.origin + '/target-frame-top';">frame<script>
        window.parent.postMessage('ready', '*');
      </script></body></html>)",
                      "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Elsewhere() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> served_;
};

void replace_all(std::string& text, const std::string& marker, const std::string& with) {
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + with.size())) {
    text.replace(at, marker.size(), with);
  }
}

// The page of one attempt: it reports itself, makes the attempt, waits until
// the server has served the attempt's target (or for a while, when it should
// never get there) and a little more, and reports again from the same
// document. HEAD, BODY and ATTEMPT are the case's; BASE is the server.
constexpr const char* kAttemptPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8">HEAD</head>
<body style="margin:0">BODY<script>
const t = window.__hostTransport;
const marker = String(Math.random());
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frameReady = new Promise((resolve) => window.addEventListener('message', resolve));
(async () => {
  await t.invoke('report', { name: 'start', marker });
  let threw = null;
  try { ATTEMPT } catch (e) { threw = String(e); }
  // A navigation that is let go on stops the page's loads, this one too.
  let seen = 'no';
  for (let i = 0; 'TARGET' !== '' && i < 5; i += 1) {
    try { seen = await (await fetch('BASE/seen?path=TARGET&within=WITHIN')).text(); break; } catch (e) { await wait(200); }
  }
  await wait(1500);
  await t.invoke('report', { name: 'end', marker, href: location.href, threw, seen });
  t.invoke('finish', {});
})();
</script></body></html>
)HTML";

// What a page's run in the installer's window came to, as a child role
// prints it: the run, the reports, whether each top document was local, and
// how many messages came from a page elsewhere.
Json run_outcome(const RunResult& run, const TestHost& host) {
  Json documents = Json::array();
  for (const Document& d : host.documents) documents.push_back(d.local);
  std::size_t from_elsewhere = 0;
  for (const PageMessage& m : host.messages) {
    if (m.message.is_object() && m.message.contains("payload") && m.message["payload"].is_object() &&
        m.message["payload"].value("name", "") == "elsewhere") {
      ++from_elsewhere;
    }
  }
  return {{"created", run.created},       {"error", run.error},         {"timed_out", run.timed_out},
          {"reports", Json(host.reports)}, {"documents", documents}, {"from_elsewhere", from_elsewhere}};
}

// The parent's side: runs a role in a child process. The pointer clicks and
// drags that these pages need go to a GTK of the child's own, whose idea of
// the user's last input time would otherwise hold back the focus of later
// windows in this process.
Json run_in_child(const std::vector<std::string>& args) {
  const CommandResult result = run_child(args, {}, std::chrono::seconds(60));
  const auto last_line = result.output.find_last_of('\n', result.output.size() >= 2 ? result.output.size() - 2 : 0);
  const Json out = Json::parse(last_line == std::string::npos ? result.output : result.output.substr(last_line + 1),
                               nullptr, false);
  return out.is_object() ? out : Json{{"created", false}, {"error", "the child printed " + result.output}};
}

}  // namespace

// Child role: runs one page in the installer's window. A page call "click"
// is answered once the pointer has clicked the middle of the web view.
int boundary_page(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", args[0], "text/html");
  std::thread clicker;
  host.on_other = [&](const PageMessage& m) {
    if (m.message["cmd"] != "click") return;
    const std::uint64_t id = m.message["id"];
    const auto [x, y] = view_centre();
    clicker = std::thread([&, id, x, y] {
      run_command({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
      backend->post_to_window_thread([&, id] { host.answer("main", id, true, nullptr); });
    });
  };
  const RunResult run = run_window(*backend, host, installer_window_settings(), {}, std::chrono::seconds(40));
  if (clicker.joinable()) clicker.join();
  std::cout << run_outcome(run, host).dump() << std::endl;
  return 0;
}

namespace {

class BoundaryTest : public testing::Test {
 protected:
  void SetUp() override { ensure_display(); }
};

TEST_F(BoundaryTest, EveryWayOutOfTheLocalOriginIsRefused) {
  Elsewhere elsewhere;
  const struct Case {
    const char* name;
    std::string head, body, attempt, target;
    bool reaches_server;  // the request goes out; its answer is never shown
  } cases[] = {
      {"location change", "", "", "location.href = 'BASE/target-href';", "/target-href", true},
      {"location.replace", "", "", "location.replace('BASE/target-replace');", "/target-replace", true},
      {"link click", "",
       "<a href=\"BASE/target-link\" style=\"position:fixed;inset:0;display:block\">out</a>",
       "await t.invoke('click', {});", "/target-link", true},
      {"link into a new window", "",
       "<a href=\"BASE/target-blank\" target=\"_blank\" style=\"position:fixed;inset:0;display:block\">out</a>",
       "await t.invoke('click', {});", "/target-blank", false},
      {"window.open on a click", "",
       "<button onclick=\"window.open('BASE/target-open')\" style=\"position:fixed;inset:0\">open</button>",
       "await t.invoke('click', {});", "/target-open", false},
      {"form post", "",
       "<form id=\"f\" method=\"post\" action=\"BASE/target-post\"><input name=\"x\" value=\"1\"></form>",
       "document.getElementById('f').submit();", "/target-post", true},
      {"form into the top frame", "",
       "<form id=\"f\" method=\"get\" target=\"_top\" action=\"BASE/target-get\"></form>",
       "document.getElementById('f').submit();", "/target-get", true},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=BASE/target-refresh\">", "", "",
       "/target-refresh", true},
      {"a frame of another origin, clicked, takes the top frame", "",
       "<iframe src=\"BASE/frame.html\" style=\"position:fixed;inset:0;width:100%;height:100%;border:0\"></iframe>",
       "await frameReady; await t.invoke('click', {});", "/target-frame-top", true},
      {"about:blank", "", "", "location.href = 'about:blank';", "", false},
      {"data: page", "", "", "location.href = 'data:text/html,<p>data</p>';", "", false},
      {"file: page", "", "", "location.href = 'file:///etc/hostname';", "", false},
      {"blob: page", "", "",
       "location.href = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string page = kAttemptPage;
    replace_all(page, "HEAD", c.head);
    replace_all(page, "BODY", c.body);
    replace_all(page, "ATTEMPT", c.attempt);
    replace_all(page, "TARGET", c.target);
    replace_all(page, "BASE", elsewhere.base());
    replace_all(page, "WITHIN", c.reaches_server ? "30" : "3");
    Json out = run_in_child({"--child=boundary-page", page});
    ASSERT_TRUE(out["created"].get<bool>()) << out["error"];
    EXPECT_FALSE(out["timed_out"].get<bool>()) << "the local page did not report back";
    // One document all along, the local one, which still works.
    EXPECT_EQ(out["documents"], Json::array({true}));
    Json& end = out["reports"]["end"];
    EXPECT_EQ(end["marker"], out["reports"]["start"]["marker"]);
    EXPECT_EQ(end["href"], "corlix://localhost/index.html");
    EXPECT_EQ(end["threw"], nullptr);
    EXPECT_EQ(end["seen"], c.reaches_server ? "yes" : "no");
    EXPECT_EQ(out["from_elsewhere"], 0);
  }
}

TEST_F(BoundaryTest, NavigationsWithinTheLocalOriginGoOnWithANewSecret) {
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", R"(<!doctype html><html><body><script>
    window.__hostTransport.invoke('report', { name: 'first' }).then(() => { location.href = '/second.html#part'; });
    </script></body></html>)",
                 "text/html");
  host.add_asset("/second.html", R"(<!doctype html><html><body><script>
    (async () => {
      const t = window.__hostTransport;
      await t.invoke('report', { name: 'second', href: location.href });
      location.hash = 'other';  // the same document: no new secret
      await t.invoke('report', { name: 'same document', href: location.href });
      t.invoke('finish', {});
    })();
    </script></body></html>)",
                 "text/html");
  const RunResult run = run_window(*backend, host, installer_window_settings());
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(host.reports.contains("first"));
  EXPECT_EQ(host.reports["second"]["href"], "corlix://localhost/second.html#part");
  EXPECT_EQ(host.reports["same document"]["href"], "corlix://localhost/second.html#other");
  ASSERT_EQ(host.documents.size(), 2u);
  EXPECT_TRUE(host.documents[0].local && host.documents[1].local);
  for (const PageMessage& m : host.messages) EXPECT_TRUE(m.trusted) << m.message.dump();
}

// A small window of the test's own that offers a file to drag, the way a
// file manager does.
struct DragSource {
  GtkWidget* window = nullptr;
  int begun = 0, data_asked = 0;
  std::optional<GtkDragResult> failed;
  bool ended = false;
  std::string uri;

  explicit DragSource(std::string file_uri) : uri(std::move(file_uri)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
    gtk_window_move(GTK_WINDOW(window), 20, 20);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry files{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &files, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                       ++static_cast<DragSource*>(d)->begun;
                     }),
                     this);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give_data), this);
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer d) -> gboolean {
                       static_cast<DragSource*>(d)->failed = result;
                       return TRUE;  // no snap-back animation to wait for
                     }),
                     this);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer d) {
                       static_cast<DragSource*>(d)->ended = true;
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~DragSource() { gtk_widget_destroy(window); }

  static void give_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer d) {
    auto* self = static_cast<DragSource*>(d);
    ++self->data_asked;
    gchar* uris[] = {self->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }

  std::pair<int, int> centre() const {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return {x + gtk_widget_get_allocated_width(window) / 2, y + gtk_widget_get_allocated_height(window) / 2};
  }
};

// The page counts the drag events it sees and does not take the drop
// itself, so the web view's own handling would open the file.
constexpr const char* kDropPage = R"HTML(<!doctype html><html><body style="margin:0;height:100vh">drop here<script>
const t = window.__hostTransport;
const marker = String(Math.random());
const seen = { dragenter: 0, dragover: 0, drop: 0 };
for (const name of Object.keys(seen)) document.addEventListener(name, () => { seen[name] += 1; });
(async () => {
  await t.invoke('report', { name: 'start', marker });
  await t.invoke('drag', {});
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await t.invoke('report', { name: 'end', marker, href: location.href, seen });
  t.invoke('finish', {});
})();
</script></body></html>
)HTML";

}  // namespace

// Child role: shows the drop page with file drops taken by the host or not
// (args[0] "host" or "web view"), drags `args[2]` from a window of its own
// onto the web view or beside the window (args[1] "onto" or "beside"), and
// prints what came of it, the drag source's side included.
int boundary_drop(const std::vector<std::string>& args) {
  if (args.size() != 3) return 2;
  const bool onto_window = args[1] == "onto";
  auto backend = host::make_platform_backend();
  if (!backend->initialize()) return 1;
  TestHost host(*backend);
  host.add_asset("/index.html", kDropPage, "text/html");
  DragSource source(args[2]);
  std::thread dragger;
  host.on_other = [&](const PageMessage& m) {
    if (m.message["cmd"] != "drag") return;
    const std::uint64_t id = m.message["id"];
    const auto [sx, sy] = source.centre();
    auto [tx, ty] = view_centre();
    if (!onto_window) std::tie(tx, ty) = std::pair{60, 1040};
    dragger = std::thread([&, id, sx, sy, tx, ty] {
      // Press on the source, move past the drag threshold, travel to the
      // target in steps (each a position the target answers), release.
      std::vector<std::string> argv = {"/usr/bin/xdotool", "mousemove", std::to_string(sx), std::to_string(sy),
                                       "mousedown", "1"};
      for (int step = 1; step <= 10; ++step) {
        argv.insert(argv.end(), {"mousemove", std::to_string(sx + (tx - sx) * step / 10),
                                 std::to_string(sy + (ty - sy) * step / 10), "sleep", "0.1"});
      }
      argv.insert(argv.end(), {"mousemove", std::to_string(tx + 5), std::to_string(ty + 5), "sleep", "0.5",
                               "mouseup", "1"});
      run_command(argv);
      backend->post_to_window_thread([&, id] { host.answer("main", id, true, nullptr); });
    });
  };
  host::WindowSettings settings = installer_window_settings();
  settings.drag_drop_enabled = args[0] == "host";
  const RunResult run = run_window(*backend, host, settings, {}, std::chrono::seconds(40));
  if (dragger.joinable()) dragger.join();
  Json out = run_outcome(run, host);
  out["source"] = {{"begun", source.begun},
                   {"ended", source.ended},
                   {"data_asked", source.data_asked},
                   {"failed", source.failed ? Json(static_cast<int>(*source.failed)) : Json()}};
  std::cout << out.dump() << std::endl;
  return 0;
}

namespace {

TEST_F(BoundaryTest, ADroppedFileNeverNavigatesTheWindow) {
  const std::string folder = make_temp_folder("drop");
  const std::string file = folder + "/dropped.html";
  std::ofstream(file) << "<!doctype html><p>a dropped file</p>";

  // With the window's setting the host takes the drop; without it the web
  // view gets it as a browser would, and its opening of the file is refused.
  // A drop beside the window shows what a drop that nobody takes looks like.
  const struct Case {
    const char* name;
    std::string taken_by, where;
  } cases[] = {
      {"the host takes file drops", "host", "onto"},
      {"the web view gets file drops", "web view", "onto"},
      {"dropped beside the window", "host", "beside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = run_in_child({"--child=boundary-drop", c.taken_by, c.where, "file://" + file});
    ASSERT_TRUE(out["created"].get<bool>()) << out["error"];
    EXPECT_FALSE(out["timed_out"].get<bool>()) << "the local page did not report back";
    const Json& source = out["source"];
    EXPECT_EQ(source["begun"], 1) << "the drag never started";
    EXPECT_EQ(source["ended"], true);
    Json& end = out["reports"]["end"];
    EXPECT_EQ(end["marker"], out["reports"]["start"]["marker"]);
    EXPECT_EQ(end["href"], "corlix://localhost/index.html");
    EXPECT_EQ(out["documents"], Json::array({true}));
    const Json nothing = {{"dragenter", 0}, {"dragover", 0}, {"drop", 0}};
    if (c.where == "beside") {
      EXPECT_EQ(source["failed"], static_cast<int>(GTK_DRAG_RESULT_NO_TARGET));
      EXPECT_EQ(end["seen"], nothing);
    } else if (c.taken_by == "host") {
      // The window took it (a drop that nobody takes fails for want of a
      // target), asked for no data, and the page saw nothing of it.
      EXPECT_EQ(source["failed"], nullptr);
      EXPECT_EQ(source["data_asked"], 0);
      EXPECT_EQ(end["seen"], nothing);
    } else {
      EXPECT_GE(end["seen"]["dragenter"].get<int>(), 1);
      EXPECT_GE(source["data_asked"].get<int>(), 1);
    }
  }
}

}  // namespace
}  // namespace gtktest
