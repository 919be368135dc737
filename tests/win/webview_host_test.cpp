// The real corlix-mail-setup.exe against the fake WebView2 runtime
// (fake_runtime.cpp), registered for the test where the runtime's installer
// records itself: the program's start, window, web view set-up, page files,
// page calls and end, as the runtime sees them. Needs a display
// (scripts/test-windows runs the Windows tests under Xvfb).
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "host/assets.h"
#include "host/transport.h"
#include "host/win/runtime.h"
#include "platform/fs.h"
#include "tests/win/win_support.h"

namespace {

namespace fs = std::filesystem;
using wintest::narrow;
using wintest::wide;

// Used both as the "pv" value of the client key and as the name of the runtime folder, so the
// runtime is looked for under Application/<this version>/EBWebView/x64.
constexpr const wchar_t* kRuntimeVersion = L"120.0.2210.91";

// With a null module handle the call names the running test program, so this is the test binary's
// folder.
fs::path own_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// Always yields at least one part, so front() is safe on an empty line; for example "a\tb\t" gives
// {"a", "b", ""}.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(line.substr(start, at - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

// An absent file reads as an empty string, so the report can be polled before the fake has created
// it.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The program's one top-level window with the title, in process `pid`.
HWND find_window(DWORD pid, const std::wstring& title) {
  // EnumWindows takes a plain function pointer, so the captureless lambda reaches the pid, title
  // and result through this struct passed as LPARAM.
  struct Search {
    DWORD pid;
    const std::wstring* title;
    HWND found;
  } search{pid, &title, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t text[256];
        const int n = GetWindowTextW(window, text, 256);
        // Only the first 255 characters of a title are compared, and the match must belong to the
        // given process.
        if (owner == s->pid && std::wstring(text, n) == *s->title) {
          s->found = window;
          // Returning FALSE stops the enumeration at the first match.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The fake runtime installed for this user, as the runtime's installer
// records it, for the length of one test; the records are removed after.
class FakeRuntimeInstalled : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program sits two folders above the test binary, and the fake library sits in a folder
    // beside it.
    const fs::path library = own_folder() / "fake-runtime" / "EmbeddedBrowserWebView.dll";
    ASSERT_TRUE(fs::exists(library)) << library;
    program_ = own_folder().parent_path().parent_path() / "corlix-mail-setup.exe";
    ASSERT_TRUE(fs::exists(program_)) << program_;
    runtime_folder_ = scratch_.path() / "Application" / kRuntimeVersion;
    // Copies the fake into the runtime layout that the recorded folder is expected to hold.
    fs::create_directories(runtime_folder_ / "EBWebView" / "x64");
    fs::copy_file(library, runtime_folder_ / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    // TearDown deletes both keys outright, so the test refuses to run over a runtime already
    // recorded for this user.
    ASSERT_FALSE(key_exists(host::win::kRuntimeClientKey)) << "a runtime is recorded already";
    ASSERT_FALSE(key_exists(host::win::kRuntimeClientStateKey)) << "a runtime is recorded already";
    // The version goes under the client key, and the folder goes under the client-state key's
    // EBWebView value.
    record(host::win::kRuntimeClientKey, L"pv", kRuntimeVersion);
    record(host::win::kRuntimeClientStateKey, L"EBWebView", runtime_folder_.wstring());
    report_ = scratch_.path() / "report.txt";
  }

  // Removes the records first, then ends the program if it is still running, so a failed assertion
  // leaves no process or keys behind.
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, host::win::kRuntimeClientKey);
    RegDeleteTreeW(HKEY_CURRENT_USER, host::win::kRuntimeClientStateKey);
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  static bool key_exists(const wchar_t* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
  }

  static void record(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    HKEY created = nullptr;
    // The ASSERTs only return from this helper, and SetUp goes on after a failed write, with gtest
    // already marking the test as failed.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                              &created, nullptr),
              ERROR_SUCCESS);
    // The size in bytes includes the terminating null; for example, the 13-character version takes
    // (13 + 1) * 2 = 28 bytes.
    ASSERT_EQ(RegSetValueExW(created, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(created);
  }

  // Starts the program with the fake's script, its standard error to a file.
  void start(const std::string& scenario, const std::string& fetch = "") {
    // The variables are set in this process before CreateProcessW, which is given no environment
    // block of its own, so the child inherits them. The old values come back when start returns.
    wintest::ScopedEnv script(L"CORLIX_FAKE_RUNTIME_SCENARIO", wide(scenario));
    wintest::ScopedEnv report(L"CORLIX_FAKE_RUNTIME_REPORT", report_.wstring());
    wintest::ScopedEnv extra(L"CORLIX_FAKE_RUNTIME_FETCH", wide(fetch));
    // The handle is inheritable, and bInheritHandles is TRUE, so the child writes both its
    // standard output and its standard error to stderr.txt. Closing this process's copy afterwards
    // leaves the child's copy open.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path errors = scratch_.path() / "stderr.txt";
    HANDLE error_file = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(error_file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = error_file;
    startup.hStdError = error_file;
    // The path is quoted so that a folder with spaces stays one argument. The buffer is not const
    // because CreateProcessW may write into it.
    std::wstring command = L"\"" + program_.wstring() + L"\"";
    const BOOL started = CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process_);
    CloseHandle(error_file);
    ASSERT_TRUE(started) << GetLastError();
  }

  // The exit code once the program has ended; nothing when it is still
  // running after `limit`.
  std::optional<DWORD> wait_for_exit(std::chrono::seconds limit) {
    // Both a timeout and a failed wait give nullopt.
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count() * 1000)) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // Each report line is tab-separated, with the fact's name in the first field.
  std::vector<std::vector<std::string>> report_lines() const {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(read_file(report_));
    for (std::string line; std::getline(in, line);) lines.push_back(split(line, '\t'));
    return lines;
  }

  // Waits, bounded, for the fake to report `fact`.
  bool wait_for_fact(const std::string& fact, std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& line : report_lines()) {
        if (line.front() == fact) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string standard_error() const { return read_file(scratch_.path() / "stderr.txt"); }

  wintest::ScratchFolder scratch_;
  fs::path program_;
  fs::path runtime_folder_;
  fs::path report_;
  // Zeroed until start succeeds; TearDown goes by hProcess to tell whether there is anything to
  // end.
  PROCESS_INFORMATION process_{};
};

// What the fake saw of the whole run, by fact.
struct Seen {
  // A multimap keeps equal keys in insertion order, so all() returns a fact's records in the order
  // the fake reported them.
  std::multimap<std::string, std::vector<std::string>> facts;
  std::vector<std::string> order;

  explicit Seen(const std::vector<std::vector<std::string>>& lines) {
    for (const auto& line : lines) {
      order.push_back(line.front());
      facts.emplace(line.front(), std::vector<std::string>(line.begin() + 1, line.end()));
    }
  }
  std::vector<std::vector<std::string>> all(const std::string& fact) const {
    std::vector<std::vector<std::string>> found;
    for (auto [at, end] = facts.equal_range(fact); at != end; ++at) found.push_back(at->second);
    return found;
  }
  std::vector<std::string> one(const std::string& fact) const {
    const auto found = all(fact);
    // A fact seen zero times or several times comes back as a marker, such as {"(seen 2 times)"},
    // so a failed EXPECT_EQ shows the count.
    return found.size() == 1 ? found.front() : std::vector<std::string>{"(seen " + std::to_string(found.size()) + " times)"};
  }
  // The index of the fact's first report, or -1 when the fact never appears, which lets the test
  // compare the order of two facts.
  std::ptrdiff_t first(const std::string& fact) const {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == fact) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  // Compares only the first field of each "execute" record, which holds the script.
  bool executed(const std::string& script) const {
    for (const auto& values : all("execute")) {
      if (values.front() == script) return true;
    }
    return false;
  }
  bool executed_prefix(const std::string& prefix) const {
    for (const auto& values : all("execute")) {
      if (values.front().starts_with(prefix)) return true;
    }
    return false;
  }
};

TEST_F(FakeRuntimeInstalled, TheProgramShowsTheWizardPageThroughTheRuntimeAndEndsWhenItsWindowCloses) {
  // The fetch list is separated by ';': an embedded image, the bare root, and a path the asset
  // table lacks.
  start("page", "/installer_bg.webp;/;/no/such/file");
  // Waits up to 90 s for the fake's "done" fact; stderr is printed on failure.
  ASSERT_TRUE(wait_for_fact("done", std::chrono::seconds(90))) << standard_error();
  const HWND window = find_window(process_.dwProcessId, L"Corlix Mail Setup");
  ASSERT_NE(window, nullptr);

  // The window.
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 1380);
  EXPECT_EQ(client.bottom - client.top, 840);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_EQ(style & WS_THICKFRAME, 0) << "the border must not resize the window";
  EXPECT_NE(style & WS_MAXIMIZEBOX, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetForegroundWindow(), window) << "the window did not take the focus";
  RECT frame{}, work{};
  GetWindowRect(window, &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Compares sums instead of halves. A difference of 1 or less means the window's centre is within
  // half a pixel of the work area's centre.
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1) << "not centred across";
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1) << "not centred down";

  // Maximize works although the border cannot resize; restore brings the set size back.
  SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(window));
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsZoomed(window));
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 1380);
  EXPECT_EQ(client.bottom - client.top, 840);

  // Posted, not sent, so the test does not block while the program tears down.
  PostMessageW(window, WM_CLOSE, 0, 0);
  const auto code = wait_for_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << "still running after its window was closed";
  EXPECT_EQ(*code, 0u) << standard_error();

  const Seen seen(report_lines());
  // The environment: through the loader's entry, with the data folder and a real target version.
  const auto local = platform::local_data_folder();
  ASSERT_TRUE(local);
  // The entry fact's third field must be the user's local data folder joined with the app's own
  // folder name.
  EXPECT_EQ(seen.one("entry"), (std::vector<std::string>{"1", "0", *local + "\\com.installer.app"}));
  EXPECT_EQ(seen.one("target_version"), std::vector<std::string>{"91.0.864.35"});
  // The controller: in the program's window, private.
  EXPECT_EQ(seen.one("controller"), (std::vector<std::string>{"Corlix Mail Setup", "private"}));
  EXPECT_EQ(seen.one("icons"), (std::vector<std::string>{"group 32512", "group 32512"}));
  EXPECT_EQ(seen.one("external_drop"), std::vector<std::string>{"0"});
  EXPECT_EQ(seen.one("visible"), std::vector<std::string>{"1"});
  EXPECT_FALSE(seen.all("focus").empty()) << "the web view was not given the focus";
  const auto settings = seen.all("setting");
  const std::vector<std::vector<std::string>> wanted_settings = {
      {"IsScriptEnabled", "1"}, {"IsWebMessageEnabled", "1"}, {"AreDevToolsEnabled", "0"}, {"IsZoomControlEnabled", "0"}};
  for (const auto& wanted : wanted_settings) {
    EXPECT_NE(std::find(settings.begin(), settings.end(), wanted), settings.end()) << wanted[0];
  }
  // The web view's bounds follow the window: last, the client area of the restored window.
  const auto bounds = seen.all("bounds");
  ASSERT_FALSE(bounds.empty());
  // The last bounds equal the restored client size. More than one record shows that the bounds
  // were updated when the window was maximized.
  EXPECT_EQ(bounds.back(), (std::vector<std::string>{"0", "0", "1380", "840"}));
  EXPECT_GT(bounds.size(), 1u) << "the bounds did not follow the maximized window";

  // The transport goes in before the start page is loaded.
  const auto script = seen.one("document_script");
  // The fake records the path of a file holding the injected script, not the script itself.
  const std::string transport = read_file(wide(script.front()));
  EXPECT_TRUE(transport.starts_with("if (window === window.top) {")) << transport.substr(0, 80);
  EXPECT_NE(transport.find("window.chrome.webview.postMessage(m)"), std::string::npos);
  EXPECT_NE(transport.find("__hostTransport"), std::string::npos);
  // The document script must be added before the first navigation, or the page's first load would
  // run without the transport.
  EXPECT_LT(seen.first("document_script_added"), seen.first("navigate"));
  EXPECT_EQ(seen.one("navigate"), std::vector<std::string>{"http://corlix.localhost/index.html"});
  EXPECT_EQ(seen.one("filter"), (std::vector<std::string>{"http://corlix.localhost/*", "0"}));

  // The page files: exact bytes and content types of the asset table.
  const host::EmbeddedAssets assets(config::embedded_asset_table());
  const std::map<std::string, std::string> types = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
      {".webp", "image/webp"}, {".svg", "image/svg+xml"}};
  std::map<std::string, std::string> fetched;  // path -> content type
  // Each fetch record holds the URL, the status, the Content-Type header and the path of a file
  // with the body.
  for (const auto& fetch : seen.all("fetch")) {
    ASSERT_EQ(fetch.size(), 4u) << fetch[0] << " " << fetch[1];
    // Strips the origin, so the URL of the image becomes "/installer_bg.webp".
    const std::string path = fetch[0].substr(std::string("http://corlix.localhost").size());
    EXPECT_EQ(fetch[1], "200") << path;
    // The page names its icon and font, which are not embedded: the shell answers them.
    std::string served = path;
    // A path the table does not hold, such as "/no/such/file", and the bare "/" are both expected
    // to be answered with /index.html.
    if (!assets.get(served) || served == "/") served = "/index.html";
    const auto expected = assets.get(served);
    ASSERT_TRUE(expected) << served;
    const std::string body = read_file(wide(fetch[3]));
    EXPECT_TRUE(body.size() == expected->size() && std::memcmp(body.data(), expected->data(), body.size()) == 0)
        << path << ": " << body.size() << " bytes, the table holds " << expected->size();
    // A requested ".svg" is judged by its extension alone, whatever answers it.
    const std::string extension = fs::path(path.ends_with(".svg") ? path : served).extension().string();
    EXPECT_EQ(fetch[2], "Content-Type: " + types.at(extension)) << path;
    // Keyed by the served path, so the loop after it can check that every table entry was fetched
    // at least once.
    fetched[served] = fetch[2];
  }
  for (const auto& [path, compressed] : assets.iterate()) {
    EXPECT_TRUE(fetched.contains(std::string(path))) << path << " was not fetched";
  }

  // The page's calls: the local document's are answered on the page,
  // through handle_invoke; another document's never reach the host.
  const std::string install_path = *local + "\\Corlix Mail";
  // Call ids 1, 3 and 5 must be answered with exactly the scripts that answer_script builds; ids 1
  // and 5 carry the install path.
  EXPECT_TRUE(seen.executed(host::answer_script(1, true, install_path)));
  EXPECT_TRUE(seen.executed_prefix("window.__hostTransport._answer(2,true,"));  // listen
  EXPECT_TRUE(seen.executed(host::answer_script(3, true, nullptr)));            // emit
  EXPECT_TRUE(seen.executed_prefix("window.__hostTransport._deliver(9,"));      // the event
  // Ids 4 and 6 come from another document and from a call without the secret, and no answer to
  // either may run.
  EXPECT_FALSE(seen.executed_prefix("window.__hostTransport._answer(4,")) << "another document was heard";
  EXPECT_FALSE(seen.executed_prefix("window.__hostTransport._answer(6,")) << "a call without the secret was heard";
  std::size_t begins = 0;
  // Adding the bool counts 0 or 1 for each script, so this counts the _begin calls.
  for (const auto& values : seen.all("execute")) begins += values.front().starts_with("window.__hostTransport._begin(");
  EXPECT_EQ(begins, 1u) << "one local document, one secret";
  EXPECT_TRUE(seen.executed(host::answer_script(5, true, install_path)));
  const std::string event = "window.__hostTransport._deliver(9,";
  for (const auto& values : seen.all("execute")) {
    if (values.front().starts_with(event)) {
      EXPECT_NE(values.front().find("\"payload\":\"pong\""), std::string::npos) << values.front();
    }
  }

  // Every way off the local origin is refused, and the page stays.
  const std::vector<std::vector<std::string>> navigations = {
      {"http://corlix.localhost/index.html", "allowed"},
      {"https://example.com/", "refused"},
      {"file:///C:/users/dropped.txt", "refused"}};
  // Compares the whole sequence in order: the first local load is allowed, and each later attempt
  // to leave the origin is refused.
  EXPECT_EQ(seen.all("navigation"), navigations);
  EXPECT_EQ(seen.one("frame_navigation"), (std::vector<std::string>{"https://example.com/frame", "refused"}));
  EXPECT_EQ(seen.one("new_window"), (std::vector<std::string>{"https://example.com/popup", "refused"}));

  EXPECT_EQ(seen.all("controller_closed").size(), 1u);
}

// One failing start-up: the fake's scenario name and a text that must appear in standard error.
struct CreationFailure {
  const char* scenario;
  const char* error;
};

class CreationFailures : public FakeRuntimeInstalled, public ::testing::WithParamInterface<CreationFailure> {};

// A failed creation must end the program with exit code 101 and the failure text, and leave no
// window behind.
TEST_P(CreationFailures, EndTheProgramWith101AndTheFailure) {
  start(GetParam().scenario);
  const auto code = wait_for_exit(std::chrono::seconds(90));
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 101u);
  const std::string errors = standard_error();
  EXPECT_NE(errors.find(GetParam().error), std::string::npos) << errors;
  EXPECT_EQ(find_window(process_.dwProcessId, L"Corlix Mail Setup"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    WebViewHost, CreationFailures,
    ::testing::Values(
        CreationFailure{"entry-fails",
                        "Ошибка установки: failed to create window `main`: the WebView2 environment could not be "
                        "created: HRESULT 0x80070005"},
        CreationFailure{"environment-fails",
                        "Ошибка установки: failed to create window `main`: the WebView2 environment could not be "
                        "created: HRESULT 0x80070002"},
        CreationFailure{"controller-fails",
                        "Ошибка установки: failed to create window `main`: the WebView2 controller could not be "
                        "created: HRESULT 0x80004004"}),
    [](const ::testing::TestParamInfo<CreationFailure>& info) {
      // Scenario names become test names with the hyphens removed, so that "entry-fails" becomes
      // "entryfails", because gtest accepts only letters, digits and underscores in parameter
      // names.
      std::string name = info.param.scenario;
      std::erase(name, '-');
      return name;
    });

}  // namespace
