// A stand-in for the WebView2 runtime's client library, for the tests of the
// Windows web view host: it exports the library's environment entry and
// implements the interfaces the host declares, and plays a scripted page
// against the host instead of showing one. What the host does to it is
// written, one line per fact, to the file CORLIX_FAKE_RUNTIME_REPORT names.
//
// CORLIX_FAKE_RUNTIME_SCENARIO picks the script:
//   page                 environment, controller, start page; the page's
//                        files are fetched, then the page talks to the host
//   environment-fails    the environment's creation ends with an error
//   entry-fails          the entry refuses the call outright
//   controller-fails     the controller's creation ends with an error
// CORLIX_FAKE_RUNTIME_FETCH lists further page paths (";"-separated) that
// the page fetches after the files its shell names.
//
// Report lines are tab-separated: a fact's name, then its values. Fetched
// bodies go to files named after the report ("<report>.<n>"), and the
// document script to "<report>.script".
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <deque>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "host/win/com.h"
#include "host/win/webview2_abi.h"
#include "platform/win_text.h"

namespace {

using namespace host::win;
using namespace host::win::wv2;
using platform::from_wide;
using platform::to_wide;

// Returns the variable's value, or empty text when it is unset, empty or too long for the
// 32768-character buffer. GetEnvironmentVariableW returns 0 in the first two cases and, when the
// value does not fit, the size it needs, which is at least the buffer's size.
std::wstring environment_text(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

// Read again on every call, so each report line and side file goes wherever the variable points at
// that moment.
std::wstring report_path() { return environment_text(L"CORLIX_FAKE_RUNTIME_REPORT"); }

// Opens the report in append mode for each line and closes it again, so lines from all the fake's
// objects pile up in one file in the order of the calls. Binary mode writes "\n" as it stands,
// without turning it into "\r\n".
void report(const std::string& line) {
  std::ofstream out(std::filesystem::path(report_path()), std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Writes the bytes to "<report>.<suffix>", replacing any earlier file of that name, and returns
// that path in UTF-8 so that a report line can name it. For example, suffix "3" with the report
// "r.log" gives "r.log.3".
std::string report_file(const std::string& suffix, const std::string& bytes) {
  const std::wstring path = report_path() + L"." + to_wide(suffix);
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return from_wide(path);
}

// Read afresh at each point where it matters, including inside posted steps, so the scenario in
// force when a step runs is the one that counts.
std::string scenario() { return from_wide(environment_text(L"CORLIX_FAKE_RUNTIME_SCENARIO")); }

// Steps run later from the host's own message loop, as the runtime's
// asynchronous answers do.
class Steps {
 public:
  // Moves the step to the heap and posts its pointer as the message's lparam; the window procedure
  // takes it back, runs it and deletes it. The static window is made on the first post, and a
  // message-only window's messages are dispatched by its creating thread's message loop, so steps
  // run only when the host pumps messages.
  static void post(std::function<void()> step) {
    static HWND window = make_window();
    PostMessageW(window, kStep, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(step))));
  }

 private:
  // A message number in the application range; the window procedure treats it as "run the step in
  // lparam" and hands every other message to DefWindowProcW.
  static constexpr UINT kStep = WM_APP + 77;
  static HWND make_window() {
    WNDCLASSW type{};
    // A lambda without captures converts to the plain function pointer that WNDCLASSW takes.
    type.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      if (message != kStep) return DefWindowProcW(window, message, wparam, lparam);
      // Takes over ownership of the function that post allocated, so it is freed once it has run.
      std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()>*>(lparam));
      (*step)();
      return 0;
    };
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"CorlixFakeRuntimeSteps";
    RegisterClassW(&type);
    // HWND_MESSAGE makes a message-only window: it is never shown and serves only as a target for
    // posted messages.
    return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance,
                           nullptr);
  }
};

std::string take(LPWSTR text) { return from_wide(take_co_text(text)); }

// Holds the private-mode flag the host sets, so that CreateCoreWebView2ControllerWithOptions can
// read it back and report "private" or "shared".
class FakeControllerOptions final : public ComObject<ICoreWebView2ControllerOptions> {
 public:
  FakeControllerOptions() : ComObject({kIidControllerOptions}) {}
  CORLIX_WV2_CONTROLLER_OPTIONS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) override {
    *value = private_mode;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) override {
    private_mode = value;
    return S_OK;
  }
  BOOL private_mode = FALSE;
};

// Stores nothing: each setting the host writes becomes a "setting" line with its name and 1 or 0.
// get_Settings hands out a new one on each call.
class FakeSettings final : public ComObject<ICoreWebView2Settings> {
 public:
  FakeSettings() : ComObject({kIidSettings}) {}
  CORLIX_WV2_SETTINGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) override { return set("IsScriptEnabled", on); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) override { return set("IsWebMessageEnabled", on); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) override { return set("AreDevToolsEnabled", on); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) override { return set("IsZoomControlEnabled", on); }

 private:
  static HRESULT set(const char* name, BOOL on) {
    report(std::string("setting\t") + name + "\t" + (on ? "1" : "0"));
    return S_OK;
  }
};

// Keeps what the host passed to CreateWebResourceResponse, so that fetch can report the status,
// the headers and the body.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(IStream* content, int status, std::string headers)
      : ComObject({}), content(ComPtr<IStream>::share(content)), status(status), headers(std::move(headers)) {}
  CORLIX_WV2_RESPONSE_RESERVED(CORLIX_WV2_RESERVED_IMPL)

  std::string body() const {
    // A null stream gives an empty body. Otherwise the stream is rewound first, so a stream the
    // host left at its end is still read whole, and it is read in 64 KiB chunks until a read fails
    // or returns nothing.
    std::string bytes;
    if (!content) return bytes;
    const LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char chunk[65536];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &got)) && got > 0) bytes.append(chunk, got);
    return bytes;
  }

  ComPtr<IStream> content;
  int status;
  std::string headers;
};

// Copies the text, terminator included, into CoTaskMemAlloc memory, the allocator COM callers use
// to free LPWSTR out-parameters; the caller owns the copy.
LPWSTR co_copy(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return copy;
}

// An object of the runtime's that names an address (a request, a
// navigation, a new window).
template <class I>
class WithUri : public ComObject<I> {
 public:
  WithUri(const IID& iid, std::wstring uri) : ComObject<I>({iid}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = co_copy(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeRequest final : public WithUri<ICoreWebView2WebResourceRequest> {
 public:
  explicit FakeRequest(std::wstring uri) : WithUri(kIidWebResourceRequest, std::move(uri)) {}
  CORLIX_WV2_REQUEST_RESERVED(CORLIX_WV2_RESERVED_IMPL)
};

// Holds one reference to its request, taken at construction and dropped in the destructor.
// get_Request gives each caller a reference of its own.
class FakeResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit FakeResourceArgs(std::wstring uri)
      : ComObject({kIidWebResourceRequestedEventArgs}), request_(new FakeRequest(std::move(uri))) {}
  ~FakeResourceArgs() override { request_->Release(); }
  CORLIX_WV2_RESOURCE_ARGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    request_->AddRef();
    *request = request_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Keeps the host's response, replacing any earlier one. If the host never sets a response,
    // response() is null and fetch reports the request as unanswered.
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  // Every response the host can give is one the fake environment made.
  FakeResponse* response() const { return static_cast<FakeResponse*>(response_.get()); }

 private:
  FakeRequest* request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// The host refuses a navigation by putting Cancel to TRUE; navigate reads cancelled after the
// handler returns.
class FakeNavigationArgs final : public WithUri<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit FakeNavigationArgs(std::wstring uri) : WithUri(kIidNavigationStartingEventArgs, std::move(uri)) {}
  CORLIX_WV2_NAVIGATION_ARGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel;
    return S_OK;
  }
  BOOL cancelled = FALSE;
};

// Handled set to TRUE is reported as the host refusing the pop-up.
class FakeNewWindowArgs final : public WithUri<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : WithUri(kIidNewWindowRequestedEventArgs, std::move(uri)) {}
  CORLIX_WV2_NEW_WINDOW_ARGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;
};

class FakeCompletedArgs final : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  FakeCompletedArgs() : ComObject({kIidNavigationCompletedEventArgs}) {}
  CORLIX_WV2_NAVIGATION_COMPLETED_ARGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    *success = TRUE;
    return S_OK;
  }
};

class FakeMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring text)
      : ComObject({kIidWebMessageReceivedEventArgs}), source_(std::move(source)), text_(std::move(text)) {}
  CORLIX_WV2_MESSAGE_ARGS_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = co_copy(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = co_copy(text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::wstring text_;
};

// Plays the page against the host. Navigate posts a load. load runs the NavigationStarting
// handler, fetches the shell and the files it names through the resource handler, raises
// NavigationCompleted and then posts talk, which sends the scripted messages and tries the ways
// off the local origin. Each event slot holds only the last handler added.
class FakeWebView final : public ComObject<ICoreWebView2> {
 public:
  FakeWebView() : ComObject({kIidWebView}) {}
  CORLIX_WV2_WEBVIEW_RESERVED(CORLIX_WV2_RESERVED_IMPL)

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = new FakeSettings();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_copy(document_);
    return S_OK;
  }
  // Reports the navigation at once but loads later, as the runtime does. The AddRef keeps the view
  // alive until the posted step runs and releases it, and the URI is copied into the step so that
  // it no longer depends on the caller's buffer.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    report("navigate\t" + from_wide(uri));
    AddRef();
    Steps::post([this, target = std::wstring(uri)] {
      load(target);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(navigating_, handler, token, "NavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override {
    return keep(completed_, handler, token, "NavigationCompleted");
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                        EventRegistrationToken* token) override {
    return keep(frame_navigating_, handler, token, "FrameNavigationStarting");
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The script goes to "<report>.script" and the report names that file. Completion comes later
    // from the message loop with the id "1", and the AddRef keeps the handler alive until then.
    report("document_script\t" + report_file("script", from_wide(script)));
    handler->AddRef();
    Steps::post([handler] {
      report("document_script_added");
      handler->Invoke(S_OK, L"1");
      handler->Release();
    });
    return S_OK;
  }
  // Reports the script and completes at once with the result "null"; a null handler is accepted.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    const std::string text = from_wide(script);
    report("execute\t" + text);
    // The host hands the document its secret; the page's transport keeps it.
    const std::string begin = "window.__hostTransport._begin(\"";
    // Takes the text between the opening quote and the next double quote. For
    // window.__hostTransport._begin("abc") the secret becomes abc, and later posted messages carry
    // it.
    if (text.starts_with(begin)) secret_ = text.substr(begin.size(), text.find('"', begin.size()) - begin.size());
    if (handler != nullptr) handler->Invoke(S_OK, L"null");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(messages_, handler, token, "WebMessageReceived");
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override {
    return keep(new_windows_, handler, token, "NewWindowRequested");
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
    return keep(resources_, handler, token, "WebResourceRequested");
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) override {
    // The resource context is reported as its number.
    report("filter\t" + from_wide(uri) + "\t" + std::to_string(context));
    return S_OK;
  }

 private:
  template <class H>
  static HRESULT keep(ComPtr<H>& slot, H* handler, EventRegistrationToken* token, const char* name) {
    slot = ComPtr<H>::share(handler);
    token->value = 1;
    report(std::string("handler\t") + name);
    return S_OK;
  }

  // A navigation as the runtime runs one: the host may cancel it; otherwise
  // the document is loaded from the host's resource handler.
  bool navigate(ComPtr<ICoreWebView2NavigationStartingEventHandler>& handlers, const std::wstring& uri,
                const char* kind) {
    // cancelled stays FALSE unless a handler sets it, so a navigation with no handler registered
    // is allowed.
    auto* args = new FakeNavigationArgs(uri);
    if (handlers) handlers->Invoke(this, args);
    const bool cancelled = args->cancelled;
    args->Release();
    report(std::string(kind) + "\t" + from_wide(uri) + "\t" + (cancelled ? "refused" : "allowed"));
    return !cancelled;
  }

  std::string fetch(const std::wstring& uri) {
    // Every answered fetch takes the next number, starting at 1, and its body goes to
    // "<report>.<n>". The report line carries the URI, the status, the headers and that file's
    // path.
    auto* args = new FakeResourceArgs(uri);
    if (resources_) resources_->Invoke(this, args);
    std::string body;
    if (FakeResponse* response = args->response()) {
      body = response->body();
      report("fetch\t" + from_wide(uri) + "\t" + std::to_string(response->status) + "\t" + response->headers +
             "\t" + report_file(std::to_string(++fetches_), body));
    } else {
      report("fetch\t" + from_wide(uri) + "\tunanswered");
    }
    args->Release();
    return body;
  }

  // A call as the transport posts it: the JSON text, with the document's
  // secret unless `secret` is false.
  void post_message(const std::wstring& source, std::string text, bool secret = true) {
    // Inserts the secret field before the last character, which for the JSON objects talk sends is
    // the closing brace: {"id":1} becomes {"id":1,"secret":"abc"}. Before ExecuteScript has seen
    // the begin call, the secret sent is empty.
    if (secret) text.insert(text.size() - 1, R"(,"secret":")" + secret_ + "\"");
    auto* args = new FakeMessageArgs(source, to_wide(text));
    if (messages_) messages_->Invoke(this, args);
    args->Release();
  }

  void load(const std::wstring& uri) {
    // A refused navigation ends the load here and leaves document_ unchanged; otherwise the
    // document becomes uri and its shell is fetched first.
    if (!navigate(navigating_, uri, "navigation")) return;
    document_ = uri;
    const std::string shell = fetch(uri);
    // The files the page shell names, then those the test asks for.
    const std::wstring origin = uri.substr(0, uri.find(L'/', uri.find(L"//") + 2));
    // Matches only double-quoted src and href values that start with "/", so src="/app.js" fetches
    // the origin plus "/app.js", while relative references and full addresses are not fetched.
    const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
    for (auto it = std::sregex_iterator(shell.begin(), shell.end(), reference); it != std::sregex_iterator(); ++it) {
      fetch(origin + to_wide((*it)[1].str()));
    }
    std::wstring extra = environment_text(L"CORLIX_FAKE_RUNTIME_FETCH");
    // Pieces are appended to the origin as they stand. Empty pieces from ";;" or a trailing ";"
    // are skipped, so "/a;;/b" fetches "/a" and "/b".
    for (std::size_t start = 0; start < extra.size();) {
      // find returns npos for the last piece; min turns that into the text's end.
      const std::size_t end = std::min(extra.find(L';', start), extra.size());
      if (end > start) fetch(origin + extra.substr(start, end - start));
      start = end + 1;
    }
    auto* completed = new FakeCompletedArgs();
    if (completed_) completed_->Invoke(this, completed);
    completed->Release();
    // The page talks only after load has returned and the loop runs again; the extra reference
    // keeps the view alive until then.
    AddRef();
    Steps::post([this] {
      talk();
      Release();
    });
  }

  // What the page does once loaded, as its transport would post it.
  void talk() {
    // Ids 1 to 3 come from the local document with its secret. Id 4 comes from another origin with
    // the secret, id 6 from the local document without it, and id 5 repeats the call after the
    // escape attempts. The test judges each from what the host does next.
    post_message(document_, R"({"id":1,"cmd":"get_default_install_path","payload":{}})");
    post_message(document_, R"({"id":2,"cmd":"plugin:event|listen","payload":{"event":"fake-ping","handler":9}})");
    post_message(document_, R"({"id":3,"cmd":"plugin:event|emit","payload":{"event":"fake-ping","payload":"pong"}})");
    // The same call from a document on another origin, even one that has
    // come by the secret, and from a sender without it.
    post_message(L"https://example.com/", R"({"id":4,"cmd":"get_default_install_path","payload":{}})");
    post_message(document_, R"({"id":6,"cmd":"get_default_install_path","payload":{}})", false);
    // Ways of leaving the local origin, each of which must be refused.
    if (navigate(navigating_, L"https://example.com/", "navigation")) document_ = L"https://example.com/";
    navigate(navigating_, L"file:///C:/users/dropped.txt", "navigation");
    // Goes through the frame handler, which is a separate slot from the top-level one.
    navigate(frame_navigating_, L"https://example.com/frame", "frame_navigation");
    auto* popup = new FakeNewWindowArgs(L"https://example.com/popup");
    if (new_windows_) new_windows_->Invoke(this, popup);
    // Handled set to TRUE reads as "refused" in the report.
    report(std::string("new_window\thttps://example.com/popup\t") + (popup->handled ? "refused" : "allowed"));
    popup->Release();
    // The document is still the local one, and still heard.
    post_message(document_, R"({"id":5,"cmd":"get_default_install_path","payload":{}})");
    // Marks that the whole script reached its end.
    report("done");
  }

  ComPtr<ICoreWebView2NavigationStartingEventHandler> navigating_;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> frame_navigating_;
  ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed_;
  // Empty until ExecuteScript sees the transport's begin call.
  std::string secret_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_windows_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  // The address of the current document, used as the source of the page's messages. Only a load
  // and an allowed escape navigation change it.
  std::wstring document_;
  int fetches_ = 0;
};

// Owns one view for its whole life, so every get_CoreWebView2 returns that same view with a new
// reference. Visibility, bounds, focus, drop and close calls become report lines.
class FakeController final : public ComObject<ICoreWebView2Controller4> {
 public:
  FakeController() : ComObject({kIidController, kIidController4}), view_(new FakeWebView()) {}
  ~FakeController() override { view_->Release(); }
  CORLIX_WV2_CONTROLLER_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  CORLIX_WV2_CONTROLLER4_RESERVED(CORLIX_WV2_RESERVED_IMPL)

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    report(std::string("visible\t") + (visible ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    report("bounds\t" + std::to_string(bounds.left) + "\t" + std::to_string(bounds.top) + "\t" +
           std::to_string(bounds.right) + "\t" + std::to_string(bounds.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override {
    report("focus");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    report("controller_closed");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    view_->AddRef();
    *view = view_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override {
    report(std::string("external_drop\t") + (allow ? "1" : "0"));
    return S_OK;
  }

 private:
  FakeWebView* view_;
};

// The parent's title, cut to 255 characters, so the report shows which window the host attached
// the view to. A window without a title gives empty text, since GetWindowTextW returns 0.
std::string window_title(HWND window) {
  wchar_t title[256];
  const int n = GetWindowTextW(window, title, 256);
  return from_wide(std::wstring(title, n));
}

// Whether the window shows the program's icon group (32512), large and
// small: shared icons of the same group and size are the same handle.
void report_icons(HWND window) {
  std::string line = "icons";
  for (const auto& [which, size] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    const int pixels = GetSystemMetrics(size);
    // LR_SHARED returns the same handle each time the same resource is loaded at the same size, so
    // comparing handles shows whether the window's icon came from this group. The line gives the
    // large icon first, then the small one.
    HANDLE group = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, pixels, pixels,
                              LR_SHARED);
    const auto shown = reinterpret_cast<HANDLE>(SendMessageW(window, WM_GETICON, which, 0));
    line += shown == nullptr ? "\tnone" : shown == group ? "\tgroup 32512" : "\tanother";
  }
  report(line);
}

// Only the options path reports private mode and the window's icons; the plain controller path
// always reports "shared".
class FakeEnvironment final : public ComObject<ICoreWebView2Environment10> {
 public:
  FakeEnvironment() : ComObject({kIidEnvironment, kIidEnvironment10}) {}
  CORLIX_WV2_ENVIRONMENT_RESERVED(CORLIX_WV2_RESERVED_IMPL)
  CORLIX_WV2_ENVIRONMENT10_RESERVED(CORLIX_WV2_RESERVED_IMPL)

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    report("controller\t" + window_title(parent) + "\tshared");
    return answer(handler);
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new FakeResponse(content, status, from_wide(headers != nullptr ? headers : L""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) override {
    *options = new FakeControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    BOOL private_mode = FALSE;
    options->get_IsInPrivateModeEnabled(&private_mode);
    report("controller\t" + window_title(parent) + "\t" + (private_mode ? "private" : "shared"));
    report_icons(parent);
    return answer(handler);
  }

 private:
  // Completion is posted, as the runtime's is, and the controller-fails scenario is checked only
  // when the step runs. After Invoke the fake drops its own reference, so the controller lives on
  // only if the handler took one.
  static HRESULT answer(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    handler->AddRef();
    Steps::post([handler] {
      if (scenario() == "controller-fails") {
        handler->Invoke(E_ABORT, nullptr);
      } else {
        auto* controller = new FakeController();
        handler->Invoke(S_OK, controller);
        controller->Release();
      }
      handler->Release();
    });
    return S_OK;
  }
};

}  // namespace

// The exported entry the host calls to make an environment. It reports its arguments and, if the
// options answer the environment-options interface, their target browser version.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL check_runtime, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  report("entry\t" + std::to_string(check_runtime) + "\t" + std::to_string(runtime_type) + "\t" +
         from_wide(user_data_folder != nullptr ? user_data_folder : L"(none)"));
  ComPtr<ICoreWebView2EnvironmentOptions> read;
  if (options != nullptr) {
    options->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(read.put()));
  }
  LPWSTR version = nullptr;
  // A failed query leaves read empty. That case, a failed call and a null version all report
  // "(none)".
  if (!read || FAILED(read->get_TargetCompatibleBrowserVersion(&version)) || version == nullptr) {
    report("target_version\t(none)");
  } else {
    report("target_version\t" + take(version));
  }
  // Fails at once, before the handler is touched, so the handler is never called.
  if (scenario() == "entry-fails") return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  handler->AddRef();
  // The environment-fails scenario ends in ERROR_FILE_NOT_FOUND with no environment; otherwise the
  // handler gets a new environment, and the fake's own reference is released after the call.
  Steps::post([handler] {
    if (scenario() == "environment-fails") {
      handler->Invoke(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
    } else {
      auto* environment = new FakeEnvironment();
      handler->Invoke(S_OK, environment);
      environment->Release();
    }
    handler->Release();
  });
  return S_OK;
}
