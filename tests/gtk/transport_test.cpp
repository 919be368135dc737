// The page-side transport inside the real web view: calls, answers, bytes,
// events, the local origin and the scheme that serves the page.
#include <httplib.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/gtk/gui_support.h"

namespace gtktest {
namespace {

using testing::Contains;

// The script is a crossorigin module, so it is fetched in CORS mode; the test later checks that
// the host scheme still served it. The inner iframe has the same origin and lets the module check
// whether subframes get the transport.
constexpr const char* kShell = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<script type="module" crossorigin src="/assets/main.js"></script>
</head>
<body><main>transport</main><iframe id="inner" src="/inner.html"></iframe></body>
</html>
)HTML";

// It only has to finish loading, so the main module can look at its window.
constexpr const char* kInnerFrame = "<!doctype html><html><body>inner</body></html>";

// Runs every step and reports what it saw; a step that throws is reported
// as such, so one fault does not hide the others.
constexpr const char* kMainModule = R"JS(
const t = window.__hostTransport;
const results = { name: 'transport', separator: t.separator };
async function step(name, body) {
  try { results[name] = await body(); } catch (e) { results[name] = { threw: e }; }
}
await step('echo', () => t.invoke('echo', { text: 'h\u00e9llo \u2028 "q"', n: 3, nested: [1, { a: null }] }));
await step('rejection', async () => {
  try { await t.invoke('reject', { reason: 'no such thing' }); return 'resolved'; }
  catch (e) { return { rejected: e }; }
});
await step('bytes', () => t.invoke('bytes', new Uint8Array([0, 1, 127, 128, 255])));
await step('events', async () => {
  const seen = { first: [], second: [] };
  const first = t.registerCallback((e) => seen.first.push(e));
  const second = t.registerCallback((e) => seen.second.push(e));
  await t.invoke('emit', { handlers: [first, second], event: 'install_progress', value: 42 });
  t.unregisterCallback(first);
  await t.invoke('emit', { handlers: [first, second], event: 'install_progress', value: 43 });
  return seen;
});
await step('innerFrameTransport', async () => {
  const frame = document.getElementById('inner');
  if (frame.contentDocument.readyState !== 'complete') {
    await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  }
  return typeof frame.contentWindow.__hostTransport;
});
await t.invoke('report', results);
t.invoke('finish', {});
)JS";

// Every test here drives the real web view, so a display must exist before the backend is made.
class TransportTest : public testing::Test {
 protected:
  void SetUp() override { ensure_display(); }
};

TEST_F(TransportTest, CallsAnswersBytesAndEventsRoundTrip) {
  // The host serves the three assets; the module's report and its final finish call are what end
  // run_window.
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", kShell, "text/html");
  host.add_asset("/assets/main.js", kMainModule, "text/javascript");
  host.add_asset("/inner.html", kInnerFrame, "text/html");

  const RunResult run = run_window(*backend, host, installer_window_settings());
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out) << "the page never finished";
  // Exactly one destroy, for "main": the finish call closed the window and nothing else did.
  EXPECT_EQ(host.destroyed, std::vector<std::string>{"main"});
  EXPECT_THAT(host.requested_paths, Contains("/index.html"));
  EXPECT_THAT(host.requested_paths, Contains("/assets/main.js"));  // the crossorigin module loaded
  ASSERT_TRUE(host.reports.contains("transport"));
  const Json& r = host.reports["transport"];

  // On this platform the transport reports a slash as its path separator.
  EXPECT_EQ(r["separator"], "/");
  // The echo must come back equal after JSON both ways: é, U+2028 (a line separator in JavaScript
  // source) and the escaped quotes survive intact.
  EXPECT_EQ(r["echo"], Json::parse(R"({"text": "h\u00e9llo \u2028 \"q\"", "n": 3, "nested": [1, {"a": null}]})"));
  EXPECT_EQ(r["rejection"], Json({{"rejected", "no such thing"}}));
  // The Uint8Array arrives as bytes, and the bytes command answers with their count, 5 here.
  EXPECT_EQ(r["bytes"], 5);
  // The id counts emissions, not handlers: the first emit is id 1 for both callbacks and the
  // second is id 2. By the second emit the first callback was unregistered, so only the second one
  // sees value 43.
  const Json event42 = {{"event", "install_progress"}, {"id", 1}, {"payload", 42}};
  EXPECT_EQ(r["events"]["first"], Json::array({event42}));
  EXPECT_EQ(r["events"]["second"],
            Json::array({event42, Json{{"event", "install_progress"}, {"id", 2}, {"payload", 43}}}));
  // The same-origin inner frame gets no transport; only the window's top document has it.
  EXPECT_EQ(r["innerFrameTransport"], "undefined");

  ASSERT_FALSE(host.messages.empty());
  // Every message from the page's own document is tagged with the window label and marked trusted.
  for (const PageMessage& m : host.messages) {
    EXPECT_EQ(m.window_label, "main");
    EXPECT_TRUE(m.trusted) << m.message.dump();
  }
  // Binary arguments travel as a "bytes" array of numbers, each 0 to 255, in place of "payload".
  const auto bytes = std::find_if(host.messages.begin(), host.messages.end(),
                                  [](const PageMessage& m) { return m.message["cmd"] == "bytes"; });
  ASSERT_NE(bytes, host.messages.end());
  EXPECT_EQ(bytes->message["bytes"], Json::parse("[0, 1, 127, 128, 255]"));
  EXPECT_FALSE(bytes->message.contains("payload"));
}

// The page fetches its version text from a plain-HTTP server on 127.0.0.1
// (CORS allowed for any origin). A frame from that server reaches the web
// view's message channel too, but its messages carry no secret of the page.
TEST_F(TransportTest, FetchesLoopbackHttpAndFramesOfOtherOriginsPostWithoutTheSecret) {
  httplib::Server server;
  server.set_keep_alive_max_count(1);  // stop() would wait out an idle keep-alive
  server.Get("/app/version.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("5.0.1", "text/plain");
  });
  server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
    // The frame bypasses the transport and posts a hand-made report straight to the ipc handler.
    // It then tells the parent it has run, so the page knows the post was made before it reports.
    res.set_content(R"(<!doctype html><html><body><script>
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(
        { id: 1, cmd: 'report', payload: { name: 'frame', href: location.href } }));
      window.parent.postMessage('posted', '*');
    </script></body></html>)",
                    "text/html");
  });
  // A free port is chosen; a value of zero or less means binding failed.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // listen_after_bind blocks until stop(), so it runs on its own thread while run_window drives
  // the GTK loop on this one.
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", R"(<!doctype html><html><body><script>
    (async () => {
      const t = window.__hostTransport;
      let version;
      try { version = await (await fetch(')" + base + R"(/app/version.txt')).text(); }
      catch (e) { version = 'failed: ' + e; }
      const posted = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
      const frame = document.createElement('iframe');
      frame.src = ')" + base + R"(/frame.html';
      document.body.append(frame);
      const frame_said = await posted;
      await t.invoke('report', { name: 'local', version, href: location.href, frame_said });
      t.invoke('finish', {});
    })();
    </script></body></html>)",
                 "text/html");
  const RunResult run = run_window(*backend, host, installer_window_settings());
  // Stop comes before join: the listening thread returns only after stop, so joining first would
  // hang.
  server.stop();
  serving.join();

  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(host.reports["local"]["version"], "5.0.1");
  EXPECT_EQ(host.reports["local"]["href"], "corlix://localhost/index.html");
  EXPECT_EQ(host.reports["local"]["frame_said"], "posted");
  // The frame's report reaches the host as a message, but it never lands among the reports.
  EXPECT_FALSE(host.reports.contains("frame"));
  // One document, the local one; the frame is none of the window's documents.
  ASSERT_EQ(host.documents.size(), 1u);
  // The window's only document is the local page; the loopback frame is not counted as a document.
  EXPECT_TRUE(host.documents[0].local);
  std::size_t from_frame = 0;
  for (const PageMessage& m : host.messages) {
    // A message is counted as the frame's when its payload's name is "frame"; every other message
    // must be trusted and the frame's must not.
    const bool frame = m.message["payload"].value("name", "") == "frame";
    from_frame += frame ? 1 : 0;
    EXPECT_EQ(m.trusted, !frame) << m.message.dump();
  }
  // Exactly one message came from the frame: its single postMessage.
  EXPECT_EQ(from_frame, 1u);
}

// A path with no asset makes the fetch reject outright instead of answering with a status. The
// host sees the path still percent-escaped, with the query dropped.
TEST_F(TransportTest, MissingAssetIsAnErrorForThePage) {
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", R"(<!doctype html><html><body><script>
    (async () => {
      const t = window.__hostTransport;
      let outcome;
      try { const r = await fetch('/missing%20file.txt?v=1'); outcome = 'status ' + r.status; }
      catch (e) { outcome = 'error'; }
      await t.invoke('report', { name: 'missing', outcome });
      t.invoke('finish', {});
    })();
    </script></body></html>)",
                 "text/html");
  const RunResult run = run_window(*backend, host, installer_window_settings());
  ASSERT_TRUE(run.created) << run.error;
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(host.reports["missing"]["outcome"], "error");
  // The path as the page wrote it, escapes and all (decoding them is the
  // host's business), without the query.
  EXPECT_THAT(host.requested_paths, Contains("/missing%20file.txt"));
}

TEST_F(TransportTest, DestroyingTheWindowBeforeTheLoopRunsEndsItAtOnce) {
  auto backend = host::make_platform_backend();
  TestHost host(*backend);
  host.add_asset("/index.html", "<!doctype html><html><body></body></html>", "text/html");
  // The loop is never run before the destroy, so everything below happens on this thread without
  // GTK events.
  ASSERT_TRUE(backend->initialize().ok());
  ASSERT_TRUE(backend->create_window(installer_window_settings(), {}, host).ok());
  const auto again = backend->create_window(installer_window_settings(), {}, host);
  ASSERT_FALSE(again.ok());
  // A second window with a label already in use is refused, and the error names that label.
  EXPECT_EQ(again.error(), "a window labelled \"main\" already exists");
  backend->destroy_window("main");
  EXPECT_EQ(host.destroyed, std::vector<std::string>{"main"});
  // Destroying the only window reported it to the host at once, so the loop has no window to wait
  // for and returns.
  backend->run_event_loop();  // returns: no window is left
}

}  // namespace
}  // namespace gtktest
