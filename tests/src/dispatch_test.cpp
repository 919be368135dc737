/*
 * Tests dispatch, which picks one of the CommandBodies callbacks by command name, reads that
 * command's keys from the payload into arguments and answers through the call's AnswerChannel.
 * RecordingBodies supplies bodies that log their arguments and return a preset result, and it is
 * also the event emitter behind the call's AppHandle. run and run_into build a CommandCall from
 * these pieces and collect every answer into an Outcome. The cases pin the exact refusal texts for
 * missing or mistyped keys, one answer per handled call, background running for install_app alone,
 * and no answer for names that are not commands.
 */
#include "src/dispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace installer {
namespace {

using host::Bytes;
using host::Json;
using platform::Err;

// Bodies that only write down what they were handed, so a test can see which
// body ran and with which arguments. `status` and `default_path` are what they
// give back.
struct RecordingBodies : host::EventEmitter {
  // One entry per body call, formatted "body|arg|arg", so a single comparison checks both which
  // body ran and what it received.
  std::vector<std::string> runs;
  // Each entry is the event name, a space, then the payload's JSON dump, so string payloads appear
  // quoted and escaped.
  std::vector<std::string> events;
  // Left default-constructed, which the cases treat as success answered with a null value; set it
  // to Err to make every Status-returning body fail.
  platform::Status status;
  platform::Result<std::string> default_path = std::string("C:\\Users\\me\\AppData\\Local\\Corlix Mail");

  void emit_event(std::string_view event, const Json& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }

  CommandBodies bodies() {
    CommandBodies b;
    // The recorder is reachable only through the handle built in run_into, so a recorded event
    // proves dispatch passed the call's own AppHandle rather than anything taken from an "app"
    // key. The stop token is ignored.
    b.install_app = [this](const host::AppHandle& app, const std::string& path, std::stop_token) {
      // Shows which handle arrived: only the call's own reaches this recorder.
      app.emit_event("handle_probe", path);
      runs.push_back("install_app|" + path);
      return status;
    };
    b.kill_process = [this](const std::string& name) {
      runs.push_back("kill_process|" + name);
      return status;
    };
    b.create_shortcut = [this](const std::string& app_path, const std::string& shortcut_name) {
      runs.push_back("create_shortcut|" + app_path + "|" + shortcut_name);
      return status;
    };
    // This body returns nothing, so a successful answer for register_in_apps has to come from
    // dispatch itself.
    b.register_in_apps = [this](const std::string& install_path, const std::string& version) {
      runs.push_back("register_in_apps|" + install_path + "|" + version);
    };
    b.enable_autostart = [this](const std::string& app_path, const std::string& app_name) {
      runs.push_back("enable_autostart|" + app_path + "|" + app_name);
      return status;
    };
    b.save_autorun_setting = [this](const std::string& path, bool autorun) {
      runs.push_back("save_autorun_setting|" + path + "|" + (autorun ? "true" : "false"));
      return status;
    };
    // Takes no arguments, matching the cases where any payload, even bytes, is accepted for this
    // command.
    b.get_default_install_path = [this] {
      runs.push_back("get_default_install_path");
      return default_path;
    };
    return b;
  }
};

// One callback invocation on the AnswerChannel: the success flag and the JSON value sent.
struct Answer {
  bool ok;
  Json value;
};

// handled is dispatch's return value; answers stays empty while a background call has not run yet.
struct Outcome {
  bool handled;
  std::vector<Answer> answers;
};

// Keeps the tasks handed to it until the test runs them.
struct HeldRunner : host::BackgroundRunner {
  // Tasks are stored, not run, so the test decides when a background body executes and can inspect
  // state before that.
  std::vector<Task> tasks;
  void run_in_background(Task task) override { tasks.push_back(std::move(task)); }
};

// `outcome` must outlive a call held by `runner`: the call answers into it.
void run_into(Outcome& outcome, RecordingBodies& recorder, const std::string& command, host::Payload payload,
              host::BackgroundRunner* runner = nullptr) {
  host::CommandCall call;
  call.command = command;
  call.payload = std::move(payload);
  call.app = host::AppHandle(&recorder, runner);
  call.answer =
      host::AnswerChannel([&outcome](bool ok, Json value) { outcome.answers.push_back({ok, std::move(value)}); });
  // bodies() is rebuilt per call; its lambdas capture the recorder, so the recorder must also
  // outlive any task still held by a runner.
  outcome.handled = dispatch(recorder.bodies(), call);
}

// Suits only calls answered before dispatch returns: a task held by the runner would answer into
// this local Outcome after it is gone, which is why the install_app test calls run_into directly.
Outcome run(RecordingBodies& recorder, const std::string& command, host::Payload payload,
            host::BackgroundRunner* runner = nullptr) {
  Outcome outcome;
  run_into(outcome, recorder, command, std::move(payload), runner);
  return outcome;
}

// Example: refusal("kill_process", "processName", "x") gives "invalid args `processName` for
// command `kill_process`: x".
std::string refusal(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// The reason for a missing key names the command and key a second time inside the common refusal
// prefix.
std::string missing(const std::string& command, const std::string& key) {
  return refusal(command, key, "command " + command + " missing required key " + key);
}

// ok and answer default to a successful null answer, the shape every body returns when status is
// left unset.
struct Case {
  std::string command;
  host::Payload payload;
  std::string ran;      // the body's record, empty when no body may run
  bool ok = true;
  Json answer = nullptr;
};

// Keys are read in a fixed order per command and the first failure decides: create_shortcut with
// only shortcutName set to 7 reports appPath as missing, not the bad shortcutName. Lookups are
// case-sensitive (InstallPath counts as missing), a JSON array or string payload misses its first
// key, and bytes have their own text.
TEST(Dispatch, TakesArgumentsInTableOrderAndAnswersOnce) {
  const std::string path = "C:\\Users\\me\\AppData\\Local\\Corlix Mail";
  const Case cases[] = {
      // Every command with its keys in place; extra keys and a key "app" are ignored.
      {"install_app", Json{{"installPath", path}}, "install_app|" + path},
      {"install_app", Json{{"app", "not a handle"}, {"installPath", ""}}, "install_app|"},
      {"kill_process", Json{{"processName", "Corlix Mail.exe"}, {"extra", 1}}, "kill_process|Corlix Mail.exe"},
      {"create_shortcut", Json{{"shortcutName", "Corlix Mail"}, {"appPath", "C:\\a.exe"}},
       "create_shortcut|C:\\a.exe|Corlix Mail"},
      {"register_in_apps", Json{{"installPath", path}, {"version", " 5.0.1\n"}},
       "register_in_apps|" + path + "| 5.0.1\n"},
      {"enable_autostart", Json{{"appPath", "C:\\a.exe"}, {"appName", "Corlix Mail"}},
       "enable_autostart|C:\\a.exe|Corlix Mail"},
      {"save_autorun_setting", Json{{"path", "C:\\x"}, {"autorun", false}, {"more", "ignored"}},
       "save_autorun_setting|C:\\x|false"},
      {"save_autorun_setting", Json{{"path", "C:\\x"}, {"autorun", true}}, "save_autorun_setting|C:\\x|true"},
      // get_default_install_path never looks at its payload.
      {"get_default_install_path", Json::object(), "get_default_install_path", true, path},
      {"get_default_install_path", Json{{"installPath", 5}}, "get_default_install_path", true, path},
      {"get_default_install_path", Json(nullptr), "get_default_install_path", true, path},
      {"get_default_install_path", Json::array({1, 2}), "get_default_install_path", true, path},
      {"get_default_install_path", Bytes{1, 2, 3}, "get_default_install_path", true, path},

      // Refusals: the body does not run.
      {"install_app", Json{{"installPath", nullptr}}, "", false,
       refusal("install_app", "installPath", "invalid type: null, expected a string")},
      {"install_app", Json{{"app", path}}, "", false, missing("install_app", "installPath")},
      {"install_app", Json{{"InstallPath", path}}, "", false, missing("install_app", "installPath")},
      {"kill_process", Json{{"processName", 5}}, "", false,
       refusal("kill_process", "processName", "invalid type: integer `5`, expected a string")},
      {"kill_process", Json{{"processName", 1.5}}, "", false,
       refusal("kill_process", "processName", "invalid type: floating point `1.5`, expected a string")},
      {"kill_process", Json{{"processName", Json::array({"Corlix Mail.exe"})}}, "", false,
       refusal("kill_process", "processName", "invalid type: sequence, expected a string")},
      {"kill_process", Json::array({"Corlix Mail.exe"}), "", false, missing("kill_process", "processName")},
      {"kill_process", Json("Corlix Mail.exe"), "", false, missing("kill_process", "processName")},
      {"kill_process", Bytes{}, "", false,
       refusal("kill_process", "processName",
               "command kill_process expected a value for key processName but the IPC call used a bytes payload")},
      // The first failing key decides; later keys are not examined.
      {"create_shortcut", Json::object(), "", false, missing("create_shortcut", "appPath")},
      {"create_shortcut", Json{{"shortcutName", 7}}, "", false, missing("create_shortcut", "appPath")},
      {"create_shortcut", Json{{"appPath", false}}, "", false,
       refusal("create_shortcut", "appPath", "invalid type: boolean `false`, expected a string")},
      {"create_shortcut", Json{{"appPath", "C:\\a.exe"}, {"shortcutName", Json::object()}}, "", false,
       refusal("create_shortcut", "shortcutName", "invalid type: map, expected a string")},
      {"register_in_apps", Json{{"installPath", path}}, "", false, missing("register_in_apps", "version")},
      {"enable_autostart", Json{{"appName", "Corlix Mail"}}, "", false, missing("enable_autostart", "appPath")},
      {"enable_autostart", Json{{"appPath", "a"}, {"appName", -3}}, "", false,
       refusal("enable_autostart", "appName", "invalid type: integer `-3`, expected a string")},
      {"save_autorun_setting", Json{{"path", "C:\\x"}, {"autorun", "true"}}, "", false,
       refusal("save_autorun_setting", "autorun", "invalid type: string \"true\", expected a boolean")},
      {"save_autorun_setting", Json{{"path", "C:\\x"}, {"autorun", 0}}, "", false,
       refusal("save_autorun_setting", "autorun", "invalid type: integer `0`, expected a boolean")},
      {"save_autorun_setting", Json{{"path", true}, {"autorun", "yes"}}, "", false,
       refusal("save_autorun_setting", "path", "invalid type: boolean `true`, expected a string")},
      {"save_autorun_setting", Bytes{'{', '}'}, "", false,
       refusal("save_autorun_setting", "path",
               "command save_autorun_setting expected a value for key path but the IPC call used a bytes payload")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " +
                 (std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump() : "<bytes>"));
    RecordingBodies recorder;
    const Outcome outcome = run(recorder, c.command, c.payload);
    EXPECT_TRUE(outcome.handled);
    // ASSERT rather than EXPECT so answers[0] is never read from an empty vector.
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].ok, c.ok);
    EXPECT_EQ(outcome.answers[0].value, c.answer);
    // An empty ran means the body must not run at all, as for every refusal.
    EXPECT_EQ(recorder.runs, c.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.ran});
  }
}

TEST(Dispatch, InstallAppGetsTheCallersApplicationHandle) {
  RecordingBodies recorder;
  // The numeric "app" key must not replace the handle; the probe event below shows which handle
  // the body got.
  const Outcome outcome = run(recorder, "install_app", Json{{"installPath", "D:\\Mail"}, {"app", 1}});
  ASSERT_EQ(outcome.answers.size(), 1u);
  // The dump doubles the backslash, so "D:\Mail" is recorded as "D:\\Mail" in quotes.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"handle_probe \"D:\\\\Mail\""});
}

TEST(Dispatch, OnlyInstallAppRunsInTheBackgroundAndIsAnsweredWhenItsBodyEnds) {
  // One payload satisfying every command's keys, so a single set of arguments can drive each
  // command through dispatch.
  const Json arguments = {{"installPath", "/home/me/Corlix Mail"}, {"processName", "Corlix Mail.exe"},
                          {"appPath", "/a"}, {"shortcutName", "s"}, {"version", "5"},
                          {"appName", "n"}, {"path", "/p"}, {"autorun", true}};
  for (const char* command : {"kill_process", "create_shortcut", "register_in_apps", "enable_autostart",
                              "save_autorun_setting", "get_default_install_path"}) {
    RecordingBodies recorder;
    HeldRunner runner;
    // Even with a runner available, these six commands run their body and answer before dispatch
    // returns.
    const Outcome outcome = run(recorder, command, arguments, &runner);
    EXPECT_EQ(outcome.answers.size(), 1u) << command;
    EXPECT_EQ(recorder.runs.size(), 1u) << command;
    EXPECT_TRUE(runner.tasks.empty()) << command;
  }

  RecordingBodies recorder;
  HeldRunner runner;
  // A failing status shows that the late answer carries the body's error text with ok false.
  recorder.status = Err{"disk full"};
  Outcome outcome;
  run_into(outcome, recorder, "install_app", arguments, &runner);
  EXPECT_TRUE(outcome.handled);
  // Before the held task runs, install_app is handled but neither answered nor started.
  EXPECT_TRUE(outcome.answers.empty());
  EXPECT_TRUE(recorder.runs.empty());
  ASSERT_EQ(runner.tasks.size(), 1u);
  // A default std::stop_token has no stop state, so the task can run without a stop request.
  runner.tasks[0](std::stop_token{});
  EXPECT_EQ(recorder.runs, std::vector<std::string>{"install_app|/home/me/Corlix Mail"});
  ASSERT_EQ(outcome.answers.size(), 1u);
  EXPECT_FALSE(outcome.answers[0].ok);
  EXPECT_EQ(outcome.answers[0].value, "disk full");

  // A refused call is answered at once; nothing goes to the background.
  HeldRunner untouched;
  // Argument checks happen before the hand-off: a mistyped installPath is refused at once and the
  // runner stays empty.
  const Outcome refused = run(recorder, "install_app", Json{{"installPath", 3}}, &untouched);
  EXPECT_EQ(refused.answers.size(), 1u);
  EXPECT_TRUE(untouched.tasks.empty());
}

// Matching is exact: changed case, added whitespace or newline, prefixes, suffixes, camelCase, the
// empty name and other message-like texts all leave dispatch returning false with no answer and no
// body run.
TEST(Dispatch, LeavesNamesThatAreNotItsCommandsUnanswered) {
  const char* names[] = {"Install_app", "install_app ", " install_app", "INSTALL_APP", "install", "install_app_",
                         "getDefaultInstallPath", "get_default_install_path\n", "", "plugin:event|listen",
                         "Command install_app not found"};
  for (const char* name : names) {
    RecordingBodies recorder;
    const Outcome outcome = run(recorder, name, Json{{"installPath", "C:\\x"}, {"processName", "x"}});
    EXPECT_FALSE(outcome.handled) << '"' << name << '"';
    EXPECT_TRUE(outcome.answers.empty()) << '"' << name << '"';
    EXPECT_TRUE(recorder.runs.empty()) << '"' << name << '"';
  }
}

// The error text, including non-ASCII characters, must reach the answer unchanged for each
// Status-returning body; register_in_apps is absent because its body cannot fail.
TEST(Dispatch, PassesABodysErrorTextOnUnchanged) {
  const std::string text = "Ошибка: No such file or directory (os error 2)";
  struct Case {
    std::string command;
    Json arguments;
  };
  const Case cases[] = {
      {"install_app", {{"installPath", "C:\\x"}}},
      {"kill_process", {{"processName", "x"}}},
      {"create_shortcut", {{"appPath", "a"}, {"shortcutName", "b"}}},
      {"enable_autostart", {{"appPath", "a"}, {"appName", "b"}}},
      {"save_autorun_setting", {{"path", "a"}, {"autorun", true}}},
  };
  for (const Case& c : cases) {
    RecordingBodies recorder;
    recorder.status = Err{text};
    const Outcome outcome = run(recorder, c.command, c.arguments);
    ASSERT_EQ(outcome.answers.size(), 1u) << c.command;
    EXPECT_FALSE(outcome.answers[0].ok) << c.command;
    EXPECT_EQ(outcome.answers[0].value, text) << c.command;
  }

  RecordingBodies recorder;
  // The path lookup's error travels the same way, through its Result rather than a Status.
  recorder.default_path = Err{"Не удалось получить local_data_dir"};
  const Outcome outcome = run(recorder, "get_default_install_path", Json::object());
  ASSERT_EQ(outcome.answers.size(), 1u);
  EXPECT_FALSE(outcome.answers[0].ok);
  EXPECT_EQ(outcome.answers[0].value, "Не удалось получить local_data_dir");
}

}  // namespace
}  // namespace installer
