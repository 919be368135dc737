// The installer's grants as the host applies them to the page's calls.
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "host/host.h"
#include "tests/host/fake_backend.h"

namespace {

using host_test::FakeBackend;
using nlohmann::json;

// Each granted key with arguments its service accepts.
const std::pair<const char*, json> kGranted[] = {
    {"plugin:dialog|ask", {{"message", "?"}}},
    {"plugin:dialog|confirm", {{"message", "?"}}},
    {"plugin:dialog|message", {{"message", "!"}}},
    {"plugin:dialog|open", {{"options", {{"multiple", false}, {"directory", true}}}}},
    {"plugin:dialog|save", {{"options", json::object()}}},
    {"plugin:event|emit", {{"event", "x"}}},
    {"plugin:event|emit_to", {{"target", {{"kind", "Any"}}}, {"event", "x"}}},
    {"plugin:event|listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}},
    {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}},
    {"plugin:opener|open_path", {{"path", "/tmp/Corlix Mail/Corlix Mail.exe"}}},
    {"plugin:opener|open_url", {{"url", "https://example.com/"}}},
    {"plugin:window|destroy", {{"label", "main"}}},
};

// A host with two windows, main and other, running under the installer's compiled manifests and
// grants. Its command handler resolves install_app alone and records the name of each call it
// handles.
class AccessTable : public testing::Test {
 protected:
  void SetUp() override {
    host = host_test::make_host(backend);
    // Returning false for any other command leaves it unhandled; ApplicationCommandsAreNotGated
    // depends on this to get "not found" for uninstall_app.
    host->set_command_handler([this](host::CommandCall& call) {
      if (call.command != "install_app") return false;
      handled.push_back(call.command);
      host::resolve_call(call, nullptr);
      return true;
    });
    host::AppContext context;
    host::WindowSettings main, other;
    main.label = "main";
    other.label = "other";
    context.windows = {main, other};
    // The real manifests and grants are used, so these tests check the installer's own access
    // table rather than test data.
    context.access = std::make_unique<host::AccessRules>(config::make_permission_manifests(),
                                                         config::make_resolved_grants());
    // A fatal assertion in SetUp stops the test before its body runs.
    ASSERT_TRUE(host->run(std::move(context)).ok());
    // Opening each window's document yields the secret that its local page must send; call()
    // attaches it unless local is false.
    for (const char* label : {"main", "other"}) secrets[label] = host_test::open_document(*host, *backend, label).value();
  }

  // The scripts the call caused (an open dialog answers only later: none).
  // A call from elsewhere than the window's local page carries no secret.
  std::vector<host_test::Script> call(std::string_view cmd, const json& args, const std::string& window = "main",
                                      bool local = true) {
    // Clearing first makes the returned list hold only the scripts caused by this call.
    backend->scripts.clear();
    // Every call uses id 1, which is why refused() and the settled() expectations can assume id 1.
    host->on_page_message(window, host_test::call_message(1, cmd, args, local ? secrets[window] : ""));
    return backend->scripts;
  }

  // The refusal names the command exactly as sent, so keys with changed case or a trailing space
  // appear in the text unchanged.
  static std::string refused(std::string_view cmd) {
    return host_test::settled(1, false, "Command " + std::string(cmd) + " not allowed by ACL");
  }

  // Filled in by make_host; the tests read the scripts, opened paths and destroyed windows through
  // it.
  FakeBackend* backend = nullptr;
  std::unique_ptr<host::Host> host;
  std::vector<std::string> handled;
  std::map<std::string, std::string> secrets;
};

// From the other window each granted key is refused with the ACL text, and from main without the
// secret nothing answers at all. Neither pass opens a path or destroys a window. From the local
// main page no answer is a refusal, and open_path and destroy each act exactly once.
TEST_F(AccessTable, GrantedKeysPassOnlyFromTheLocalMainWindow) {
  for (const auto& [key, args] : kGranted) {
    EXPECT_EQ(call(key, args, "other").at(0).text, refused(key)) << key;
    EXPECT_TRUE(call(key, args, "main", false).empty()) << key << " (not the local page: dropped)";
  }
  EXPECT_TRUE(backend->opened.empty());
  EXPECT_TRUE(backend->destroyed.empty());

  for (const auto& [key, args] : kGranted) {
    for (const auto& script : call(key, args)) EXPECT_NE(script.text, refused(key)) << key;
  }
  EXPECT_EQ(backend->opened, (std::vector<std::string>{"/tmp/Corlix Mail/Corlix Mail.exe"}));
  EXPECT_EQ(backend->destroyed, (std::vector<std::string>{"main"}));
}

// The installer's scope for opening paths allows every path ("**"), yet the
// opener opens local paths only: an address or a share is refused with the
// reason, and the system's opener never sees it.
TEST_F(AccessTable, OpenPathOpensLocalPathsOnlyWhateverTheScopeAllows) {
  // A POSIX path and a Windows drive path both settle as success with a null result.
  for (const char* local : {"/home/u/.local/share/Corlix Mail/Corlix Mail", "C:\\Users\\u\\Corlix Mail.exe"}) {
    EXPECT_EQ(call("plugin:opener|open_path", {{"path", local}}).at(0).text, host_test::settled(1, true, nullptr));
  }
  const std::pair<const char*, const char*> refused_paths[] = {
      {"https://example.com/setup.exe", "it is an address (scheme \"https\"), not a local file path"},
      {"smb://server/share/app.exe", "it is an address (scheme \"smb\"), not a local file path"},
      {"javascript:alert(1)", "it is an address (scheme \"javascript\"), not a local file path"},
      {"file:///etc/passwd", "it is an address (scheme \"file\"), not a local file path"},
      {"\\\\server\\share\\app.exe", "it names a network share, not a local file path"},
  };
  // Each refusal repeats the path and gives the reason; for an address, the reason quotes the
  // scheme taken from the path.
  for (const auto& [path, why] : refused_paths) {
    EXPECT_EQ(call("plugin:opener|open_path", {{"path", path}}).at(0).text,
              host_test::settled(1, false, "Not allowed to open path " + std::string(path) + ": " + why))
        << path;
  }
  // Only the two local paths reach the opener, in the order they were sent.
  EXPECT_EQ(backend->opened, (std::vector<std::string>{"/home/u/.local/share/Corlix Mail/Corlix Mail",
                                                       "C:\\Users\\u\\Corlix Mail.exe"}));
}

// Keys are matched exactly, so a change of case or a trailing space gives a key with no grant.
// Close is refused even though destroy is granted.
TEST_F(AccessTable, EverythingElseBuiltInIsRefusedWithTheKeyAsSent) {
  for (const char* key : {"plugin:shell|execute", "plugin:shell|open", "plugin:Dialog|open", "plugin:dialog|Open",
                          "plugin:window|close", "plugin:fs|read_file", "plugin:event|listen "}) {
    EXPECT_EQ(call(key, json::object()).at(0).text, refused(key)) << key;
  }
}

// install_app succeeds even from the other window, which has no plugin grants, because
// app_commands_gated is false. Without the secret it is dropped before the handler runs.
// uninstall_app reaches the handler, which declines it, so the host answers "not found".
TEST_F(AccessTable, ApplicationCommandsAreNotGated) {
  EXPECT_EQ(call("install_app", {{"installPath", "/tmp/x"}}, "other").at(0).text,
            host_test::settled(1, true, nullptr));
  EXPECT_EQ(handled, (std::vector<std::string>{"install_app"}));
  // They are no calls either when they come from elsewhere than the local page.
  EXPECT_TRUE(call("install_app", {{"installPath", "/tmp/x"}}, "main", false).empty());
  EXPECT_EQ(handled, (std::vector<std::string>{"install_app"}));
  EXPECT_EQ(call("uninstall_app", json::object()).at(0).text,
            host_test::settled(1, false, "Command uninstall_app not found"));
}

// There are fourteen entries over twelve keys, so some keys hold more than one entry. Only
// open_path carries a scope, id 1, which allows the path "**" and denies nothing.
TEST(Grants, TwelveKeysFourteenEntriesAndScopeOneForOpenPath) {
  const host::ResolvedGrants grants = config::make_resolved_grants();
  std::size_t entries = 0;
  for (const auto& [key, list] : grants.allowed_commands) entries += list.size();
  EXPECT_EQ(grants.allowed_commands.size(), 12u);
  EXPECT_EQ(entries, 14u);
  EXPECT_TRUE(grants.denied_commands.empty());
  EXPECT_TRUE(grants.global_scopes.empty());
  EXPECT_FALSE(grants.app_commands_gated);

  // Built with no manifests: the lookup here needs only the grants and a default Origin.
  const host::AccessRules rules({}, config::make_resolved_grants());
  const auto found = rules.find_grants("plugin:opener|open_path", "main", "main", host::Origin{});
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).scope_id, std::optional<std::uint64_t>(1));
  ASSERT_EQ(grants.command_scopes.size(), 1u);
  EXPECT_EQ(grants.command_scopes.at(1).allow, (std::vector<json>{json{{"path", "**"}}}));
  EXPECT_TRUE(grants.command_scopes.at(1).deny.empty());
  for (const auto& [key, list] : grants.allowed_commands) {
    if (key != "plugin:opener|open_path") {
      for (const auto& e : list) EXPECT_FALSE(e.scope_id.has_value()) << key;
    }
  }
}

}  // namespace
