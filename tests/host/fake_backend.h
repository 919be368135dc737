// A window toolkit stand-in: records what the host asks of it and lets a test
// play the page (post messages) and the user (answer dialogs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/backend.h"
#include "host/host.h"
#include "host/transport.h"

namespace host_test {

struct Script {
  std::string window;
  std::string text;
  std::thread::id thread = std::this_thread::get_id();  // where it was evaluated
};

class FakeBackend final : public host::Backend {
 public:
  // What the fake's methods record; shared with the test, which keeps a pointer
  // after handing the backend to the host.
  std::vector<Script> scripts;
  std::vector<std::string> created, destroyed, opened;
  std::optional<host::OpenDialogOptions> last_open;
  std::optional<host::MessageDialogOptions> last_message;
  std::function<void(std::optional<std::vector<std::string>>)> pending_open;
  std::function<void(std::optional<std::string>)> pending_save;
  std::function<void(bool)> pending_message;
  platform::Status init_status;
  platform::Status create_status;
  platform::Status open_status;
  host::BackendHost* host = nullptr;
  bool loop_ran = false;
  // The event loop's body, run by run_event_loop on the thread that runs the
  // host (the window thread); without one the loop ends at once.
  std::function<void()> loop;

  platform::Status initialize() override { return init_status; }
  platform::Status create_window(const host::WindowSettings& settings, const host::WindowIcon&,
                                 host::BackendHost& h) override {
    if (!create_status) return create_status;
    created.push_back(settings.label);
    host = &h;
    return {};
  }
  void run_event_loop() override {
    loop_ran = true;
    if (loop) loop();
  }
  void evaluate_script(std::string_view window, std::string script) override {
    scripts.push_back({std::string(window), std::move(script)});
  }
  void destroy_window(std::string_view window) override {
    destroyed.emplace_back(window);
    if (host != nullptr) host->on_window_destroyed(std::string(window));
  }
  // Posted tasks wait until the test, as the window thread, runs them.
  void post_to_window_thread(std::function<void()> task) override {
    std::lock_guard guard(posted_lock_);
    posted_.push_back(std::move(task));
    posted_wake_.notify_all();
  }
  // Runs posted tasks, in order, until `done` holds; false when `limit` passes first.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(posted_lock_);
      if (!posted_wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return done();
      std::function<void()> task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  // Runs the posted tasks there are now, and those they post.
  void run_posted() {
    pump_until([this] {
      std::lock_guard guard(posted_lock_);
      return posted_.empty();
    });
  }
  void show_open_dialog(const std::string&, const host::OpenDialogOptions& options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    last_open = options;
    pending_open = std::move(done);
  }
  void show_save_dialog(const std::string&, const host::SaveDialogOptions&,
                        std::function<void(std::optional<std::string>)> done) override {
    pending_save = std::move(done);
  }
  void show_message_dialog(const std::string&, const host::MessageDialogOptions& options,
                           std::function<void(bool)> done) override {
    last_message = options;
    pending_message = std::move(done);
  }
  platform::Status open_with_default_program(std::string_view target) override {
    opened.emplace_back(target);
    return open_status;
  }

 private:
  std::mutex posted_lock_;
  std::condition_variable posted_wake_;
  std::deque<std::function<void()>> posted_;
};

// A grant of a built-in command to local pages of the windows `pattern` matches.
inline host::AllowedCommand local_grant(std::string_view pattern, std::optional<std::uint64_t> scope = std::nullopt) {
  host::AllowedCommand grant;
  grant.windows.push_back(host::GlobPattern::parse(pattern).value());
  grant.scope_id = scope;
  return grant;
}

inline host::WindowSettings window(std::string label) {
  host::WindowSettings w;
  w.label = std::move(label);
  return w;
}

// A host on a fake backend with the application's three services.
inline std::unique_ptr<host::Host> make_host(FakeBackend*& backend) {
  auto fake = std::make_unique<FakeBackend>();
  backend = fake.get();
  auto made = std::make_unique<host::Host>(std::move(fake));
  made->register_service(host::make_shell_service());
  made->register_service(host::make_opener_service());
  made->register_service(host::make_dialog_service());
  return made;
}

// Plays the backend reporting a new top document in `window`: the secret the
// host handed that document, or nothing when it ran no script for it.
inline std::optional<std::string> open_document(host::Host& h, FakeBackend& backend, const std::string& window,
                                                bool local = true) {
  backend.scripts.clear();
  h.on_document_created(window, local);
  if (backend.scripts.size() != 1 || backend.scripts[0].window != window) return std::nullopt;
  const std::string& text = backend.scripts[0].text;
  constexpr std::string_view kBegin = "window.__hostTransport._begin(";
  if (!text.starts_with(kBegin) || !text.ends_with(");")) return std::nullopt;
  const auto secret = nlohmann::json::parse(text.substr(kBegin.size(), text.size() - kBegin.size() - 2));
  if (!secret.is_string() || host::begin_script(secret.get<std::string>()) != text) return std::nullopt;
  return secret.get<std::string>();
}

// The page's side of one call: the message the transport posts.
inline std::string call_message(std::uint64_t id, std::string_view cmd, const nlohmann::json& payload,
                                std::string_view secret) {
  return nlohmann::json{{"id", id}, {"cmd", std::string(cmd)}, {"payload", payload}, {"secret", std::string(secret)}}
      .dump();
}

// The script that settles call `id` the given way, as the page would receive it.
inline std::string settled(std::uint64_t id, bool ok, const nlohmann::json& value) {
  return host::answer_script(id, ok, value);
}

}  // namespace host_test
