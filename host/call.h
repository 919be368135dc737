// One call of the page, as the host hands it to a command handler, and the
// helpers a handler answers it with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace host {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// What the page sent with the call: a JSON value (normally an object), or raw
// bytes when it passed a byte buffer or an array.
using Payload = std::variant<Json, Bytes>;

// Receives events emitted from native code; the host delivers them to every
// page listener of that event name.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit_event(std::string_view event, const Json& payload) = 0;
};

// Runs command bodies that take long off the window thread, one at a time in
// the order handed in. A task's stop request is raised once the last window
// is gone; the task should then return soon.
class BackgroundRunner {
 public:
  using Task = std::function<void(std::stop_token)>;
  virtual ~BackgroundRunner() = default;
  virtual void run_in_background(Task task) = 0;
};

// The host's handle of the running application, derived from the calling
// window. Commands use it to emit their events (from any thread; a failed
// emission is not reported to them) and to run long bodies in the background.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(EventEmitter* emitter, BackgroundRunner* runner = nullptr)
      : emitter_(emitter), runner_(runner) {}
  void emit_event(std::string_view event, const Json& payload) const {
    if (emitter_ != nullptr) emitter_->emit_event(event, payload);
  }
  // Without a runner (a handle made outside a host) the task runs here and
  // now, with a stop request that is never raised.
  void run_in_background(BackgroundRunner::Task task) const {
    if (runner_ != nullptr) {
      runner_->run_in_background(std::move(task));
    } else {
      task(std::stop_token{});
    }
  }

 private:
  EventEmitter* emitter_ = nullptr;
  BackgroundRunner* runner_ = nullptr;
};

// Takes exactly one answer: a success value or a rejection value. Later
// answers are dropped, so a call can never be answered twice.
class AnswerChannel {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  AnswerChannel() = default;
  explicit AnswerChannel(Sink sink) : sink_(std::move(sink)) {}

  void answer(bool ok, Json value) {
    if (answered_) return;
    answered_ = true;
    if (sink_) sink_(ok, std::move(value));
  }
  bool answered() const { return answered_; }

 private:
  Sink sink_;
  bool answered_ = false;
};

struct CommandCall {
  std::string command;
  Payload payload = Json::object();
  std::string window_label;
  AppHandle app;
  AnswerChannel answer;
};

// Takes the argument `key` out of the call's argument object as text
// (std::string) or as a boolean (bool), or yields the bridge's refusal text
// "invalid args `{key}` for command `{command}`: {reason}".
template <class T>
platform::Result<T> extract_command_arg(const CommandCall& call, std::string_view key);

extern template platform::Result<std::string> extract_command_arg<std::string>(const CommandCall&,
                                                                               std::string_view);
extern template platform::Result<bool> extract_command_arg<bool>(const CommandCall&, std::string_view);

// Answers the call with a JSON success value.
void resolve_call(CommandCall& call, Json value);
// Answers the call with a rejection value.
void reject_call(CommandCall& call, Json value);

// Handler of the application's own commands: true when it answered the call,
// false (unanswered) when the name is not one of its commands.
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace host
