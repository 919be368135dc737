// Command bodies in the background: the window thread stays free, events and
// answers still reach the page on the window thread and in order, calls that
// overlap run one after the other, and closing the last window stops them.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/host/fake_backend.h"

namespace {

using host_test::call_message;
using host_test::FakeBackend;
using host_test::settled;
using nlohmann::json;
using namespace std::chrono_literals;

// The body of one background call: it gets the call (to emit and answer) and
// the stop request.
using Body = std::function<void(host::CommandCall&, std::stop_token)>;

// A host on a fake backend whose "work" command runs `body` in the background,
// as the application's install_app does. The test itself runs inside the
// host's event loop, as the window thread.
class BackgroundHost {
 public:
  BackgroundHost() {
    host_ = host_test::make_host(backend);
    host_->set_command_handler([this](host::CommandCall& call) {
      if (call.command != "work") return false;
      const host::AppHandle app = call.app;
      app.run_in_background([this, call = std::move(call)](std::stop_token stop) mutable { body(call, stop); });
      return true;
    });
  }

  // Runs the host with windows "main" and "side" and `scenario` as its event
  // loop; returns once the host's run has returned.
  platform::Status run(const std::function<void()>& scenario) {
    window_thread = std::this_thread::get_id();
    backend->loop = [this, &scenario] {
      for (const char* label : {"main", "side"}) {
        const auto secret = host_test::open_document(*host_, *backend, label);
        ASSERT_TRUE(secret) << label;
        secrets_[label] = *secret;
      }
      backend->scripts.clear();
      scenario();
    };
    host::ResolvedGrants grants;
    grants.allowed_commands["plugin:event|listen"] = {host_test::local_grant("*")};
    host::AppContext context;
    context.windows = {host_test::window("main"), host_test::window("side")};
    context.access = std::make_unique<host::AccessRules>(host::ManifestMap{}, std::move(grants));
    return host_->run(std::move(context));
  }

  void send(std::uint64_t id, std::string_view cmd, const json& payload, const std::string& from = "main") {
    host_->on_page_message(from, call_message(id, cmd, payload, secrets_[from]));
  }

  // Listens to `event` from `from` with handler number `handler`; the event id.
  std::uint64_t listen(const std::string& event, std::uint64_t handler, const std::string& from = "main") {
    const std::size_t before = backend->scripts.size();
    send(900 + handler, "plugin:event|listen", {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}},
         from);
    const std::string prefix = answer_prefix(900 + handler) + "true,";
    EXPECT_EQ(backend->scripts.size(), before + 1);
    const std::string& text = backend->scripts.back().text;
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    return std::stoull(text.substr(prefix.size()));
  }

  static std::string answer_prefix(std::uint64_t id) {
    return "window.__hostTransport._answer(" + std::to_string(id) + ",";
  }

  // The scripts that hold `text`, in the order they were evaluated.
  std::size_t count_containing(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& s : backend->scripts) n += s.text.find(text) != std::string::npos;
    return n;
  }

  FakeBackend* backend = nullptr;
  Body body;
  std::thread::id window_thread;

 private:
  std::unique_ptr<host::Host> host_;
  std::map<std::string, std::string> secrets_;  // of each window's page
};

// What the bodies did, from whichever thread they ran on.
struct Journal {
  void note(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
    threads.insert(std::this_thread::get_id());
  }
  std::vector<std::string> read() {
    std::lock_guard guard(lock);
    return lines;
  }
  std::mutex lock;
  std::vector<std::string> lines;
  std::set<std::thread::id> threads;
};

const auto answer_prefix = BackgroundHost::answer_prefix;

TEST(HostBackground, OverlappingCallsRunOneAfterTheOtherAndAreAnsweredInArrivalOrder) {
  BackgroundHost t;
  Journal journal;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  t.body = [&](host::CommandCall& call, std::stop_token stop) {
    const int n = std::get<json>(call.payload)["n"].get<int>();
    journal.note(std::to_string(n) + " begins");
    call.app.emit_event("install_progress", n * 10);
    // The first call is still at work when the second arrives. It gives up on
    // a stop, as a real body does, so that a failed check above ends the run
    // instead of leaving it waiting here.
    while (n == 1 && opened.wait_for(10ms) != std::future_status::ready && !stop.stop_requested()) {
    }
    call.app.emit_event("install_progress", n * 10 + 1);
    journal.note(std::to_string(n) + " ends");
    if (n == 1) {
      host::resolve_call(call, nullptr);
    } else {
      host::reject_call(call, "Invalid checksum");
    }
  };

  std::uint64_t id = 0;
  const auto status = t.run([&] {
    id = t.listen("install_progress", 1);
    t.backend->scripts.clear();
    t.send(1, "work", {{"n", 1}});
    t.send(2, "work", {{"n", 2}});
    // Both calls were taken without waiting for a body: the window thread is free.
    const std::string first = host::event_script(1, "install_progress", id, 10);
    ASSERT_TRUE(t.backend->pump_until([&] { return t.count_containing(first) == 1; }));
    // Give a wrongly started second body every chance to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(journal.read(), std::vector<std::string>{"1 begins"});
    EXPECT_EQ(t.count_containing(answer_prefix(1)), 0u);
    gate.set_value();
    ASSERT_TRUE(t.backend->pump_until([&] { return t.count_containing(answer_prefix(2)) == 1; }));
  });
  ASSERT_TRUE(status.ok());

  EXPECT_EQ(journal.read(), (std::vector<std::string>{"1 begins", "1 ends", "2 begins", "2 ends"}));
  // One worker for both, and not the window thread.
  ASSERT_EQ(journal.threads.size(), 1u);
  EXPECT_NE(*journal.threads.begin(), t.window_thread);

  std::vector<std::string> texts;
  for (const auto& s : t.backend->scripts) {
    EXPECT_EQ(s.thread, t.window_thread) << s.text;
    texts.push_back(s.text);
  }
  auto progress = [&](int value) { return host::event_script(1, "install_progress", id, value); };
  EXPECT_EQ(texts, (std::vector<std::string>{progress(10), progress(11), settled(1, true, nullptr), progress(20),
                                             progress(21), settled(2, false, "Invalid checksum")}));
}

TEST(HostBackground, EventsFromTheWorkerReachEveryListenerOnTheWindowThreadInOrder) {
  constexpr int kEvents = 300;
  BackgroundHost t;
  t.body = [&](host::CommandCall& call, std::stop_token) {
    for (int i = 0; i < kEvents; ++i) call.app.emit_event("install_progress", i);
    call.app.emit_event("install_complete", "/home/me/Corlix Mail");
    host::resolve_call(call, nullptr);
  };

  std::uint64_t main_id = 0, side_id = 0, complete_id = 0;
  const auto status = t.run([&] {
    main_id = t.listen("install_progress", 1, "main");
    side_id = t.listen("install_progress", 2, "side");
    complete_id = t.listen("install_complete", 3, "main");
    t.backend->scripts.clear();
    t.send(7, "work", json::object());
    // The window thread keeps serving the page meanwhile; it comes back with
    // its answer, between the deliveries.
    t.listen("install_complete", 4, "side");
    ASSERT_TRUE(t.backend->pump_until([&] { return t.count_containing(answer_prefix(7)) == 1; }));
  });
  ASSERT_TRUE(status.ok());

  // Per window, what reached its page, in order (the listen answer left out).
  std::map<std::string, std::vector<std::string>> seen;
  for (const auto& s : t.backend->scripts) {
    EXPECT_EQ(s.thread, t.window_thread);
    if (!s.text.starts_with(answer_prefix(904))) seen[s.window].push_back(s.text);
  }
  std::vector<std::string> main_expected, side_expected;
  for (int i = 0; i < kEvents; ++i) {
    main_expected.push_back(host::event_script(1, "install_progress", main_id, i));
    side_expected.push_back(host::event_script(2, "install_progress", side_id, i));
  }
  main_expected.push_back(host::event_script(3, "install_complete", complete_id, "/home/me/Corlix Mail"));
  main_expected.push_back(settled(7, true, nullptr));
  EXPECT_EQ(seen["main"], main_expected);
  // The side window's complete listener came while the worker emitted: it
  // hears the event at most once, after every progress event.
  if (seen["side"].size() == side_expected.size() + 1) {
    EXPECT_TRUE(seen["side"].back().starts_with("window.__hostTransport._deliver(4,")) << seen["side"].back();
    seen["side"].pop_back();
  }
  EXPECT_EQ(seen["side"], side_expected);
}

TEST(HostBackground, ClosingTheLastWindowStopsTheRunningBodyDropsTheWaitingOneAndRunWaitsForIt) {
  BackgroundHost t;
  Journal journal;
  std::atomic<bool> body_running = false;
  t.body = [&](host::CommandCall& call, std::stop_token stop) {
    const int n = std::get<json>(call.payload)["n"].get<int>();
    journal.note(std::to_string(n) + " begins");
    body_running = true;
    // One "entry" at a time; the stop is looked at between entries.
    int entries = 0;
    for (; entries < 100000 && !stop.stop_requested(); ++entries) {
      call.app.emit_event("install_progress", entries % 100);
      std::this_thread::sleep_for(1ms);
    }
    // Hold on a moment after the stop, as the last entry's write would.
    std::this_thread::sleep_for(200ms);
    journal.note(std::to_string(n) + (stop.stop_requested() ? " stopped" : " ran out"));
    body_running = false;
    host::reject_call(call, "stopped");
  };

  const auto status = t.run([&] {
    t.listen("install_progress", 1);
    t.send(1, "work", {{"n", 1}});
    t.send(2, "work", {{"n", 2}});
    ASSERT_TRUE(t.backend->pump_until([&] { return t.count_containing("install_progress") >= 3; }));
    t.backend->scripts.clear();
    t.backend->destroy_window("side");
    t.backend->destroy_window("main");
    // The loop ends here, as it does once the last window is gone.
  });
  // run() came back only after the running body had returned.
  EXPECT_FALSE(body_running);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"1 begins", "1 stopped"}));
  // What the body emitted and answered on its way out reaches no page: there
  // is none left.
  t.backend->run_posted();
  EXPECT_TRUE(t.backend->scripts.empty());
}

}  // namespace
