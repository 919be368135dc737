/*
 * Drives host::Host end to end through FakeBackend. The test plays the page by handing message
 * text to on_page_message, then reads back the scripts the host asked the backend to evaluate;
 * each script settles a call or delivers an event. The HostTest fixture runs the host with two
 * windows, grants and a command handler. It then opens a local document in each window to learn
 * the secret that every call must carry. Tests cover command routing, event listeners, window
 * destruction, dialogs, the opener's path scope, the secret check, and how run reports failure and
 * ends the process.
 */
#include "host/host.h"

#include <cctype>

#include <gtest/gtest.h>

#include "tests/host/fake_backend.h"

namespace {

using host_test::call_message;
using host_test::FakeBackend;
using host_test::settled;
using host_test::local_grant;
using host_test::window;
using nlohmann::json;

// A host with two windows, "main" and "side", whose built-in commands are
// granted to both; open_path is limited to /home, less /home/secret.
class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    host = host_test::make_host(backend);
    // The handler records every command name it sees and claims only install_app. For the rest it
    // returns false, which the host answers as not found. It emits install_progress before
    // resolving, so a test can see whether an event with no listener adds a script.
    host->set_command_handler([this](host::CommandCall& call) {
      handled.push_back(call.command);
      if (call.command != "install_app") return false;
      last_payload = call.payload;
      last_window = call.window_label;
      call.app.emit_event("install_progress", 50);
      host::resolve_call(call, nullptr);
      return true;
    });

    host::ResolvedGrants grants;
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                            "plugin:event|emit_to", "plugin:window|destroy", "plugin:dialog|open",
                            "plugin:dialog|save", "plugin:dialog|ask", "plugin:opener|open_url",
                            "plugin:missing|thing", "plugin:shell|execute"}) {
      // "plugin:missing|thing" and "plugin:shell|execute" are granted so that their refusals come
      // from routing rather than from the access check.
      grants.allowed_commands[key] = {local_grant("*")};
    }
    // Only open_path carries a scope: id 7, whose allow and deny lists are stored under that id in
    // command_scopes.
    grants.allowed_commands["plugin:opener|open_path"] = {local_grant("*", 7)};
    grants.command_scopes[7] = host::CommandScope{{json{{"path", "/home/**"}}}, {json{{"path", "/home/secret/**"}}}};

    host::AppContext context;
    context.windows = {window("main"), window("side")};
    context.access = std::make_unique<host::AccessRules>(host::ManifestMap{}, std::move(grants));
    // run must succeed before any document can be opened. The backend's loop body is empty, so the
    // event loop ends at once and run returns here.
    ASSERT_TRUE(host->run(std::move(context)).ok());
    for (const char* label : {"main", "side"}) {
      // open_document clears the scripts and expects exactly one begin script for that window, so
      // each window is opened separately. The secret it returns must be carried by every call from
      // that window.
      const auto secret = host_test::open_document(*host, *backend, label);
      ASSERT_TRUE(secret) << label;
      secrets[label] = *secret;
    }
  }

  // Sends a text as the backend hands it over and returns the scripts it caused.
  std::vector<host_test::Script> post(const std::string& from, std::string_view text) {
    // Clearing first makes the result hold only what this one message caused. A call answered
    // later, such as a dialog, leaves it empty.
    backend->scripts.clear();
    host->on_page_message(from, text);
    return backend->scripts;
  }

  // Sends a call from the transport of the page the host served in `from`.
  std::vector<host_test::Script> call(std::uint64_t id, std::string_view cmd, const json& payload,
                                      const std::string& from = "main") {
    // secrets[from] uses map operator[], so a label never opened signs with an empty secret, and
    // its call is dropped.
    return post(from, call_message(id, cmd, payload, secrets[from]));
  }

  // A call's message in the transport's form with `secret` in it.
  std::string signed_text(std::string_view body, const std::string& from = "main") {
    // body must be a JSON object, since the secret is added as a new key.
    json message = json::parse(body);
    message["secret"] = secrets[from];
    return message.dump();
  }

  // Listens to `event` from `from` with handler number `handler`; the new event id.
  std::uint64_t listen(const std::string& event, std::uint64_t handler, const std::string& from = "main") {
    // Listen calls use id 900 + handler, keeping their answers apart from the smaller ids the
    // tests use. The answer's value is the new event id, the number right after the prefix.
    const auto scripts = call(900 + handler, "plugin:event|listen",
                              {{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}, from);
    EXPECT_EQ(scripts.size(), 1u);
    const std::string prefix = "window.__hostTransport._answer(" + std::to_string(900 + handler) + ",true,";
    EXPECT_TRUE(scripts.at(0).text.starts_with(prefix)) << scripts.at(0).text;
    // stoull stops at the first non-digit, so the closing ");" after the id is ignored.
    return std::stoull(scripts.at(0).text.substr(prefix.size()));
  }

  FakeBackend* backend = nullptr;
  std::unique_ptr<host::Host> host;
  std::vector<std::string> handled;
  host::Payload last_payload;
  std::string last_window;
  std::map<std::string, std::string> secrets;
};

TEST_F(HostTest, ApplicationCommandsReachTheHandlerWithTheirCallDetails) {
  // The call comes from "side", so the answer goes there. The event emitted inside the handler has
  // no listener yet, which leaves the answer as the only script.
  const auto scripts = call(3, "install_app", {{"installPath", "/tmp/x"}}, "side");
  EXPECT_EQ(handled, (std::vector<std::string>{"install_app"}));
  EXPECT_EQ(std::get<json>(last_payload), (json{{"installPath", "/tmp/x"}}));
  EXPECT_EQ(last_window, "side");
  ASSERT_EQ(scripts.size(), 1u);  // the event has no listener; only the answer
  EXPECT_EQ(scripts[0].window, "side");
  EXPECT_EQ(scripts[0].text, settled(3, true, nullptr));
}

TEST_F(HostTest, RawBytesArriveAsBytes) {
  // A message with "bytes" and no "payload" gives the handler a Bytes payload. The two bad
  // messages are refused before the handler is reached, which is why only one install_app is
  // recorded.
  post("main", signed_text(R"({"id":4,"cmd":"install_app","bytes":[0,7,255]})"));
  EXPECT_EQ(std::get<host::Bytes>(last_payload), (host::Bytes{0, 7, 255}));
  for (const char* bad : {R"({"id":5,"cmd":"install_app","bytes":[1,256]})", R"({"id":5,"cmd":"install_app","bytes":"ab"})"}) {
    const auto scripts = post("main", signed_text(bad));
    ASSERT_EQ(scripts.size(), 1u) << bad;
    EXPECT_EQ(scripts[0].text, settled(5, false, "invalid message: `bytes` must be a list of numbers from 0 to 255"));
  }
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(HostTest, DeclinedAndUnknownNamesAreAnsweredNotFound) {
  struct Case {
    std::string cmd, answer;
  } cases[] = {
      {"get_version", "Command get_version not found"},
      {"plugin:missing|thing", "plugin missing not found"},
      {"plugin:shell|execute", "shell command `execute` is not available in this program"},
      {"plugin:event|nothing", "Command plugin:event|nothing not allowed by ACL"},
  };
  for (const Case& c : cases) {
    // Four routes to a refusal: an application command the handler declines, a plugin nobody
    // registered, a command a registered service does not offer, and a name no grant allows. Each
    // is answered at once with a single script.
    const auto scripts = call(5, c.cmd, json::object());
    ASSERT_EQ(scripts.size(), 1u) << c.cmd;
    EXPECT_EQ(scripts[0].text, settled(5, false, c.answer)) << c.cmd;
  }
}

TEST_F(HostTest, MessagesThatAreNotCallsAreDropped) {
  // Text that is not a JSON object is dropped with no answer. So is an object with no id or a
  // negative id, since there is no call to settle.
  for (const char* text : {"", "not json", "[1,2]"}) EXPECT_TRUE(post("main", text).empty()) << text;
  for (const char* text : {R"({"cmd":"install_app"})", R"({"id":-1,"cmd":"x"})"}) {
    EXPECT_TRUE(post("main", signed_text(text)).empty()) << text;
  }
  EXPECT_TRUE(handled.empty());
  // With an id but no name there is someone to tell.
  const auto scripts = post("main", signed_text(R"({"id":8})"));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text, settled(8, false, "invalid message: the command name is missing"));
}

TEST_F(HostTest, EmittedEventsReachEveryListenerUntilItUnlistens) {
  // 11 to 13 are the page's callback numbers; a and b are the event ids the host returns, used
  // later to unlisten.
  const std::uint64_t a = listen("install_progress", 11);
  const std::uint64_t b = listen("install_progress", 12, "side");
  listen("install_complete", 13);
  EXPECT_NE(a, b);

  backend->scripts.clear();
  // Only the two install_progress listeners get a delivery, main first and then side; the
  // install_complete listener gets nothing.
  host->emit_event("install_progress", 42);
  ASSERT_EQ(backend->scripts.size(), 2u);
  EXPECT_EQ(backend->scripts[0].window, "main");
  EXPECT_EQ(backend->scripts[0].text, host::event_script(11, "install_progress", a, 42));
  EXPECT_EQ(backend->scripts[1].window, "side");
  EXPECT_EQ(backend->scripts[1].text, host::event_script(12, "install_progress", b, 42));

  // From the page too, with the answer settled before the deliveries.
  const auto from_page = call(20, "plugin:event|emit", {{"event", "install_complete"}, {"payload", "/opt/x"}});
  // The emit call's answer comes first, then the single delivery to the install_complete listener
  // in main.
  ASSERT_EQ(from_page.size(), 2u);
  EXPECT_EQ(from_page[0].text, settled(20, true, nullptr));
  EXPECT_NE(from_page[1].text.find(R"("payload":"/opt/x")"), std::string::npos);

  // Unlistening needs both the event name and the id the host gave, so afterwards only listener b
  // in side remains.
  EXPECT_EQ(call(21, "plugin:event|unlisten", {{"event", "install_progress"}, {"eventId", a}}).at(0).text,
            settled(21, true, nullptr));
  backend->scripts.clear();
  host->emit_event("install_progress", 43);
  ASSERT_EQ(backend->scripts.size(), 1u);
  EXPECT_EQ(backend->scripts[0].window, "side");
}

TEST_F(HostTest, EmitToReachesOnlyTheTargetWindow) {
  listen("ping", 1);
  listen("ping", 2, "side");
  const auto scripts = call(30, "plugin:event|emit_to",
                            {{"target", {{"kind", "WebviewWindow"}, {"label", "side"}}}, {"event", "ping"},
                             {"payload", true}});
  // The first script answers the call and the second is the delivery to side alone. The later
  // "Any" target gives the answer plus both deliveries, so 3.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1].window, "side");
  EXPECT_EQ(call(31, "plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "ping"}}).size(), 3u);
}

TEST_F(HostTest, EventCallsWithBadArgumentsAreRejected) {
  // An event name containing a space is refused before anything is registered. A listen with no
  // handler number is refused with the args message.
  const auto bad_name = call(40, "plugin:event|listen", {{"event", "a b"}, {"handler", 1}});
  EXPECT_TRUE(bad_name.at(0).text.starts_with("window.__hostTransport._answer(40,false,\"invalid event name `a b`"));
  const auto no_handler = call(41, "plugin:event|listen", {{"event", "ok"}});
  EXPECT_EQ(no_handler.at(0).text,
            settled(41, false, "invalid args `handler` for command `listen`: expected a callback number"));
}

TEST_F(HostTest, DestroyAnswersThenClosesTheWindowAndItsListeners) {
  listen("ping", 1, "side");
  // Side destroys itself. The answer is sent before destroy_window runs, and FakeBackend reports
  // back through on_window_destroyed, so the host drops side together with its listener.
  const auto scripts = call(50, "plugin:window|destroy", {{"label", "side"}}, "side");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text, settled(50, true, nullptr));
  EXPECT_EQ(backend->destroyed, (std::vector<std::string>{"side"}));
  EXPECT_FALSE(host->has_window("side"));

  backend->scripts.clear();
  host->emit_event("ping", 1);
  EXPECT_TRUE(backend->scripts.empty());
  // The second destroy is sent from main, because side no longer exists to send it; the label is
  // now unknown.
  EXPECT_EQ(call(51, "plugin:window|destroy", {{"label", "side"}}).at(0).text,
            settled(51, false, "window not found: side"));
}

TEST_F(HostTest, FolderPickerAnswersPathListOrNull) {
  struct Case {
    bool multiple;
    std::optional<std::vector<std::string>> chosen;
    json answer;
  } cases[] = {
      {false, std::vector<std::string>{"/home/u/Apps"}, "/home/u/Apps"},
      {true, std::vector<std::string>{"/a", "/b"}, json{"/a", "/b"}},
      {false, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // The dialog call produces no script at first; the answer waits until the test, acting as the
    // user, calls pending_open. A single pick answers a string, multiple picks answer a list, and
    // a cancel answers null.
    EXPECT_TRUE(call(60, "plugin:dialog|open", {{"options", {{"multiple", c.multiple}, {"directory", true}}}}).empty());
    ASSERT_TRUE(backend->last_open.has_value());
    EXPECT_TRUE(backend->last_open->directory);
    EXPECT_EQ(backend->last_open->multiple, c.multiple);
    backend->pending_open(c.chosen);
    ASSERT_EQ(backend->scripts.size(), 1u);
    EXPECT_EQ(backend->scripts[0].text, settled(60, true, c.answer));
  }
}

TEST_F(HostTest, QuestionBoxAnswersTheUsersChoice) {
  // "ask" maps to yes/no buttons with the given kind. The user's "no" settles the call with ok
  // true and value false, not with a rejection.
  call(61, "plugin:dialog|ask", {{"message", "Sure?"}, {"title", "Setup"}, {"kind", "warning"}});
  ASSERT_TRUE(backend->last_message.has_value());
  EXPECT_EQ(backend->last_message->message, "Sure?");
  EXPECT_EQ(backend->last_message->buttons, host::MessageButtons::yes_no);
  EXPECT_EQ(backend->last_message->kind, host::MessageKind::warning);
  backend->pending_message(false);
  EXPECT_EQ(backend->scripts.at(0).text, settled(61, true, false));
}

TEST_F(HostTest, OpenerFollowsItsScopeWithDenyBeforeAllow) {
  struct Case {
    std::string path;
    bool opened;
  } cases[] = {
      {"/home/u/Corlix Mail/Corlix Mail.exe", true},
      {"/home/secret/key", false},
      {"/etc/passwd", false},
  };
  for (const Case& c : cases) {
    backend->opened.clear();
    const auto scripts = call(70, "plugin:opener|open_path", {{"path", c.path}});
    EXPECT_EQ(scripts.at(0).text, settled(70, c.opened, c.opened ? json() : json("Not allowed to open path " + c.path)))
        << c.path;
    EXPECT_EQ(backend->opened.size(), c.opened ? 1u : 0u) << c.path;
  }
  // A failure of the system's opener is the answer.
  backend->open_status = platform::Err{"no program for this file"};
  EXPECT_EQ(call(71, "plugin:opener|open_path", {{"path", "/home/u/a.txt"}}).at(0).text,
            settled(71, false, "no program for this file"));
}

TEST_F(HostTest, OpenUrlWithoutScopeOpensNothing) {
  // open_url has no scope in these grants, so any URL is refused and nothing is opened.
  EXPECT_EQ(call(72, "plugin:opener|open_url", {{"url", "https://example.com"}}).at(0).text,
            settled(72, false, "Not allowed to open url https://example.com"));
  EXPECT_TRUE(backend->opened.empty());
}

// Only the transport of the window's current local top document knows its
// secret; a message without it comes from another frame or an earlier
// document, and neither a built-in nor an application command runs for it.
TEST_F(HostTest, OnlyTheCurrentLocalDocumentsSecretMakesACall) {
  // Secrets are 64 characters long, differ between windows, and are renewed for each new document.
  EXPECT_NE(secrets["main"], secrets["side"]);
  EXPECT_EQ(secrets["main"].size(), 64u);
  const std::string old_main = secrets["main"];
  const auto renewed = host_test::open_document(*host, *backend, "main");
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, old_main) << "a new document gets a new secret";
  secrets["main"] = *renewed;

  const json destroy = {{"label", "main"}};
  const json install = {{"installPath", "/tmp/x"}};
  std::string upper = *renewed;
  // The upper-cased copy tests that the secret is compared exactly as written.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct Case {
    const char* what;
    std::string text;
  } refused[] = {
      {"no secret", json{{"id", 1}, {"cmd", "install_app"}, {"payload", install}}.dump()},
      {"null secret", json{{"id", 1}, {"cmd", "install_app"}, {"payload", install}, {"secret", nullptr}}.dump()},
      {"empty secret", call_message(1, "install_app", install, "")},
      {"the previous document's", call_message(1, "install_app", install, old_main)},
      {"the other window's", call_message(1, "install_app", install, secrets["side"])},
      {"one character short", call_message(1, "install_app", install, renewed->substr(1))},
      {"in upper case", call_message(1, "install_app", install, upper)},
      {"a number", json{{"id", 1}, {"cmd", "install_app"}, {"payload", install}, {"secret", 7}}.dump()},
      {"the previous document's, built-in", call_message(1, "plugin:window|destroy", destroy, old_main)},
      {"no secret, built-in", json{{"id", 1}, {"cmd", "plugin:window|destroy"}, {"payload", destroy}}.dump()},
  };
  // Each refused message is dropped without any answer script: neither the handler nor
  // destroy_window runs.
  for (const Case& c : refused) EXPECT_TRUE(post("main", c.text).empty()) << c.what;
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(backend->destroyed.empty());

  // A document that the host did not serve gets no secret, and the one it
  // replaced stops counting.
  EXPECT_FALSE(host_test::open_document(*host, *backend, "main", false));
  // A non-local document receives no begin script. The secret of the local document it replaced
  // stops working, as the next two calls show.
  EXPECT_TRUE(backend->scripts.empty());
  EXPECT_TRUE(call(2, "install_app", install).empty());
  EXPECT_TRUE(call(3, "plugin:window|destroy", destroy).empty());
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(backend->destroyed.empty());

  // The other window's document is untouched, and a local document in "main"
  // works again.
  EXPECT_EQ(call(4, "install_app", install, "side").at(0).text, settled(4, true, nullptr));
  // Opening a local document in main again yields a fresh secret, and calls from main work once
  // more.
  const auto again = host_test::open_document(*host, *backend, "main");
  ASSERT_TRUE(again);
  secrets["main"] = *again;
  EXPECT_EQ(call(5, "plugin:window|destroy", destroy).at(0).text, settled(5, true, nullptr));
  EXPECT_EQ(backend->destroyed, std::vector<std::string>{"main"});
  EXPECT_EQ(handled, std::vector<std::string>{"install_app"});
  // A window that is gone keeps no secret.
  EXPECT_FALSE(host_test::open_document(*host, *backend, "main"));
}

// An initialize failure is reported as its own text. A create failure is prefixed with the
// window's label. In both cases the event loop never runs.
TEST(HostRun, ReportsWhyItCouldNotBeBuilt) {
  struct Case {
    platform::Status init, create;
    std::string error;
  } cases[] = {
      {platform::Err{"no display"}, {}, "no display"},
      {{}, platform::Err{"no web view"}, "failed to create window `main`: no web view"},
  };
  for (const Case& c : cases) {
    auto fake = std::make_unique<FakeBackend>();
    FakeBackend* backend = fake.get();
    backend->init_status = c.init;
    backend->create_status = c.create;
    host::Host host(std::move(fake));
    host::AppContext context;
    context.windows = {window("main")};
    context.access = std::make_unique<host::AccessRules>(host::ManifestMap{}, host::ResolvedGrants{});
    const auto status = host.run(std::move(context));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_FALSE(backend->loop_ran);
  }
}

// EXPECT_EXIT runs this in a child process. run_host must end that process with code 0 once the
// loop ends. Returning would reach _Exit(3) and fail the check.
TEST(HostRun, ProcessEndsWithCodeZeroWhenTheLoopEnds) {
  auto run = [] {
    host::Host host(std::make_unique<FakeBackend>());
    host::AppContext context;
    context.windows = {window("main")};
    context.access = std::make_unique<host::AccessRules>(host::ManifestMap{}, host::ResolvedGrants{});
    host::run_host(host, std::move(context));
    std::_Exit(3);  // run_host returned although the host was built
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
