// The Windows backend: Win32 windows, each holding one WebView2 web view
// whose pages come from the host's local origin, answered by the host's
// resource handler. The runtime is reached through its client library, the
// way the runtime's own loader reaches it; when it is not installed the user
// is told in a task dialog and the start fails.
#include "host/backend.h"

#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "host/win/com.h"
#include "host/win/dialogs.h"
#include "host/win/origin.h"
#include "host/win/runtime.h"
#include "host/win/webview2_abi.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/win_text.h"

namespace host {
namespace {

using namespace win;
using namespace win::wv2;
using platform::from_wide;
using platform::to_wide;

// Returned as the start error only after the user has been shown the task dialog.
constexpr const char* kRuntimeMissing = "the WebView2 runtime was not found";
// The transport posts through this expression; its messages come back through WebMessageReceived
// into on_message.
constexpr const char* kPostExpression = "(m) => window.chrome.webview.postMessage(m)";
constexpr const wchar_t* kWindowClass = L"CorlixMailSetupWindow";
constexpr const wchar_t* kTaskWindowClass = L"CorlixMailSetupTasks";
// The message the task window receives for posted tasks. Its LPARAM carries a heap-allocated
// std::function that task_procedure takes ownership of.
constexpr UINT kRunTask = WM_APP + 1;
constexpr WORD kIconGroup = 32512;
// The runtime version whose interfaces this host is written against: the
// runtime must offer at least these.
constexpr const wchar_t* kTargetVersion = L"91.0.864.35";
// The move-focus reason passed to MoveFocus on first show and on WM_SETFOCUS.
constexpr int kMoveFocusProgrammatic = 0;

// A COM failure as "HRESULT 0x80004005: Unspecified error".
std::string hresult_text(HRESULT result) {
  // The code is formatted as eight hexadecimal digits, and the system's message for it is appended
  // when FormatMessageW finds one, with trailing newlines and spaces trimmed. A code with no
  // system text yields only "HRESULT 0x...". LocalFree ignores a null pointer, which covers the
  // case where FormatMessageW fails.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  wchar_t* message = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"";
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  std::string out = "HRESULT " + std::string(code);
  if (!text.empty()) out += ": " + from_wide(text);
  return out;
}

// Copies the text and its terminator into CoTaskMemAlloc memory, which a getter's caller frees
// with CoTaskMemFree under the COM rules. Returns nullptr when the allocation fails.
wchar_t* co_text(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The options the environment is created with; the runtime reads them back.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // A COM object the runtime queries for environment options. Each getter hands out a fresh
  // CoTaskMem copy, and each setter stores its value, reading null as empty. Only the target
  // version starts non-empty, and single sign-on starts off.
  EnvironmentOptions() : ComObject({kIidEnvironmentOptions}) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return get(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return put(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return get(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return put(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  static HRESULT get(const std::wstring& field, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = co_text(field);
    // Returns E_OUTOFMEMORY when co_text could not allocate the copy.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT put(std::wstring& field, LPCWSTR value) {
    field = value != nullptr ? value : L"";
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = kTargetVersion;
  BOOL single_sign_on_ = FALSE;
};

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                 ICoreWebView2Environment*>;
using ControllerDone =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRun = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs*>;

class WinBackend;

// One record per window, owned by windows_ under its label. Its address is kept in the window's
// user data and captured by reference in the web view callbacks, so it must not move while the
// window lives; the unique_ptr in the map keeps it in place when the map changes.
struct WindowRecord {
  WinBackend* backend = nullptr;
  BackendHost* host = nullptr;
  std::string label;
  WindowSettings settings;
  HWND window = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // Set once the web view is ready and its start page is on its way, or
  // once its creation has failed.
  bool ready = false;
  // Once set, failure makes create_window drop the window and return this text. ready and failure
  // together end create_window's wait.
  std::optional<std::string> failure;
};

// Runs the window thread's messages until `done` holds. The runtime answers
// its asynchronous calls through the same messages.
template <class Done>
void pump_until(Done done) {
  // Checks done() before taking each message, and also stops when GetMessageW returns 0 for
  // WM_QUIT or -1 for an error; in those two cases done may still be false.
  MSG message;
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

class WinBackend final : public Backend {
 public:
  // Only the task window is destroyed here; the window records go away with windows_.
  ~WinBackend() override {
    if (task_window_ != nullptr) DestroyWindow(task_window_);
  }

  // The steps run in order: the runtime check, then COM, then the window classes, then the
  // message-only task window that post_to_window_thread needs. A failed step leaves all the later
  // ones undone.
  platform::Status initialize() override {
    if (!installed_runtime_version()) {
      show_missing_runtime_dialog();
      return platform::Err{kRuntimeMissing};
    }
    // The common item dialogs and the runtime's objects live in this
    // single-threaded apartment; a second initialisation only adds a count.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (auto status = register_classes(); !status) return status;
    task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), this);
    if (task_window_ == nullptr) return platform::Err{"cannot create the task window: " + platform::last_os_error_text()};
    return {};
  }

  // The window's icon is the executable's icon group, whose largest picture
  // the pixels handed in are; the group also has the small sizes Windows asks for.
  platform::Status create_window(const WindowSettings& settings, const WindowIcon&, BackendHost& host) override {
    // Creates the shared environment on the first window, records the window under its label,
    // builds the Win32 window, then starts the web view and pumps messages until the runtime's
    // callbacks mark the record ready or failed. Duplicate labels are refused before anything is
    // created, and both kinds of failure remove the record again through forget, so the label can
    // be used again.
    if (windows_.contains(settings.label)) {
      return platform::Err{"a window labelled \"" + settings.label + "\" already exists"};
    }
    if (!environment_) {
      if (auto status = create_environment(host); !status) return status;
    }
    auto record = std::make_unique<WindowRecord>();
    record->backend = this;
    record->host = &host;
    record->label = settings.label;
    record->settings = settings;
    // The record is placed in the map before the window exists, because CreateWindowExW hands its
    // final address to WM_NCCREATE and the callbacks keep references to it.
    WindowRecord& placed = *windows_.emplace(settings.label, std::move(record)).first->second;
    if (auto status = build_window(placed); !status) {
      forget(placed);
      return status;
    }
    build_web_view(placed);
    // The runtime's completion handlers run from dispatched messages, so this loop is what lets
    // set_up and the script-added handler run at all.
    pump_until([&] { return placed.ready || placed.failure.has_value(); });
    if (placed.failure) {
      std::string failure = *placed.failure;
      forget(placed);
      return platform::Err{std::move(failure)};
    }
    return {};
  }

  // Returns at once when there is no window; otherwise it runs until WM_QUIT, which on_destroyed
  // posts when the last window goes.
  void run_event_loop() override {
    if (windows_.empty()) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // The script is sent without waiting: the completion handler ignores the result, and an unknown
  // label or a window without a web view drops the script silently.
  void evaluate_script(std::string_view window_label, std::string script) override {
    WindowRecord* record = find(window_label);
    if (record == nullptr || !record->view) return;
    auto* done = new ScriptRun(kIidExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
    record->view->ExecuteScript(to_wide(script).c_str(), done);
    done->Release();
  }

  // This only asks Windows to destroy the window. The record is erased later, in on_destroyed from
  // WM_DESTROY, which also tells the host.
  void destroy_window(std::string_view window_label) override {
    WindowRecord* record = find(window_label);
    if (record != nullptr) DestroyWindow(record->window);
  }

  // The task is boxed on the heap because a message carries only a pointer; task_procedure deletes
  // it after running it. When there is no task window or posting fails, the box is freed here and
  // the task never runs.
  void post_to_window_thread(std::function<void()> task) override {
    auto* posted = new std::function<void()>(std::move(task));
    if (task_window_ == nullptr || !PostMessageW(task_window_, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) {
      delete posted;
    }
  }

  // Each dialog runs from a posted task, so that the caller returns before
  // it shows; the dialog's own modal loop keeps the window thread serving.
  void show_open_dialog(const std::string& window_label, const OpenDialogOptions& options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // The label, options and callback are copied into the task, and the parent is looked up only
    // when the task runs, so a window that has gone by then yields a null parent.
    post_to_window_thread([this, label = window_label, options, done = std::move(done)] {
      done(run_open_dialog(parent_of(label), options));
    });
  }

  void show_save_dialog(const std::string& window_label, const SaveDialogOptions& options,
                        std::function<void(std::optional<std::string>)> done) override {
    post_to_window_thread([this, label = window_label, options, done = std::move(done)] {
      done(run_save_dialog(parent_of(label), options));
    });
  }

  void show_message_dialog(const std::string& window_label, const MessageDialogOptions& options,
                           std::function<void(bool)> done) override {
    post_to_window_thread([this, label = window_label, options, done = std::move(done)] {
      done(run_message_dialog(parent_of(label), options));
    });
  }

  platform::Status open_with_default_program(std::string_view path_or_url) override {
    // The shell opener's status is returned unchanged.
    return open_with_shell(path_or_url);
  }

 private:
  WindowRecord* find(std::string_view label) {
    const auto at = windows_.find(label);
    return at == windows_.end() ? nullptr : at->second.get();
  }

  HWND parent_of(const std::string& label) {
    WindowRecord* record = find(label);
    // Gives nullptr for an unknown label.
    return record == nullptr ? nullptr : record->window;
  }

  // A class that already exists, for example from an earlier initialize, is not an error. The
  // window class routes to window_procedure and the message-only task class to task_procedure.
  platform::Status register_classes() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = window_procedure;
    window.hInstance = instance;
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window.lpszClassName = kWindowClass;
    WNDCLASSEXW tasks{};
    tasks.cbSize = sizeof tasks;
    tasks.lpfnWndProc = task_procedure;
    tasks.hInstance = instance;
    tasks.lpszClassName = kTaskWindowClass;
    for (const WNDCLASSEXW* wanted : {&window, &tasks}) {
      if (RegisterClassExW(wanted) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return platform::Err{"cannot register the window class: " + platform::last_os_error_text()};
      }
    }
    return {};
  }

  // The environment, created once through the runtime's client library
  // with the web view's data folder, named after the application.
  platform::Status create_environment(BackendHost& host) {
    // Loads the runtime's client library, takes its creation entry point, and calls it with
    // kRuntimeInstalled, a data folder under the local application data folder named after the
    // host's app identifier, and the options object. The completion handler stores the environment
    // or a failure text, and the message pump waits for its done flag.
    const auto failed = [](const std::string& why) {
      return platform::Err{"the WebView2 environment could not be created: " + why};
    };
    const auto library_path = installed_client_library();
    if (!library_path) return failed("the runtime's client library was not found");
    HMODULE library = LoadLibraryW(library_path->c_str());
    if (library == nullptr) {
      return failed("cannot load " + from_wide(*library_path) + ": " + platform::last_os_error_text());
    }
    CreateEnvironmentEntry entry = nullptr;
    FARPROC proc = GetProcAddress(library, kCreateEnvironmentEntryName);
    // GetProcAddress's FARPROC is copied bit for bit into the entry's function-pointer type, and
    // the assertion guarantees the two types have the same size.
    static_assert(sizeof entry == sizeof proc);
    std::memcpy(&entry, &proc, sizeof proc);
    if (entry == nullptr) return failed(from_wide(*library_path) + " has no " + kCreateEnvironmentEntryName);

    const auto local = platform::local_data_folder();
    if (!local) return failed("the local application data folder is unknown");
    // A local folder of C:\Users\x\AppData\Local and an app identifier of my.app give
    // C:\Users\x\AppData\Local\my.app.
    const std::wstring data_folder = to_wide(*local) + L"\\" + to_wide(host.app_identifier());

    std::optional<std::string> failure;
    bool done = false;
    auto* options = new EnvironmentOptions();
    auto* handler = new EnvironmentDone(kIidEnvironmentCompletedHandler,
                                        [&](HRESULT result, ICoreWebView2Environment* environment) {
                                          done = true;
                                          if (FAILED(result) || environment == nullptr) {
                                            // A success code that comes with no environment still
                                            // counts as a failure and is reported with E_POINTER's
                                            // text.
                                            failure = hresult_text(FAILED(result) ? result : E_POINTER);
                                          } else {
                                            environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
                                          }
                                          return S_OK;
                                        });
    const HRESULT started =
        entry(TRUE, kRuntimeInstalled, data_folder.c_str(), static_cast<IUnknown*>(options), handler);
    options->Release();
    // When the start call itself fails, the handler never runs, so it is released here and no pump
    // is needed.
    if (FAILED(started)) {
      handler->Release();
      return failed(hresult_text(started));
    }
    pump_until([&] { return done; });
    handler->Release();
    if (failure) return failed(*failure);
    return {};
  }

  // The style flags follow the settings. Without decorations the window becomes a plain popup, and
  // the caption, frame and box choices are discarded. The record's address goes in as creation
  // data for window_procedure.
  platform::Status build_window(WindowRecord& record) {
    const WindowSettings& s = record.settings;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (s.resizable) style |= WS_THICKFRAME;
    if (s.maximizable) style |= WS_MAXIMIZEBOX;
    if (s.minimizable) style |= WS_MINIMIZEBOX;
    if (!s.decorations) style = WS_POPUP | WS_CLIPCHILDREN;
    DWORD extended = 0;
    if (s.always_on_top) extended |= WS_EX_TOPMOST;
    if (s.skip_taskbar) extended |= WS_EX_TOOLWINDOW;

    // The settings give the inner size; the frame goes around it.
    RECT frame{0, 0, static_cast<LONG>(std::lround(s.width)), static_cast<LONG>(std::lround(s.height))};
    // An inner size of 800 by 600 grows by the frame and caption, and CreateWindowExW is given the
    // grown size.
    AdjustWindowRectEx(&frame, style, FALSE, extended);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    // Centering uses the work area and the framed size. A work area 1920 wide and a window 816
    // wide give x = (1920 - 816) / 2 = 552.
    if (s.center) {
      RECT work{};
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      x = work.left + ((work.right - work.left) - width) / 2;
      y = work.top + ((work.bottom - work.top) - height) / 2;
    }
    record.window = CreateWindowExW(extended, kWindowClass, to_wide(s.title).c_str(), style, x, y, width, height,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), &record);
    if (record.window == nullptr) {
      return platform::Err{"the window could not be created: " + platform::last_os_error_text()};
    }
    // The icon group's pictures, large for the task switcher, small for the
    // title bar and taskbar.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // LR_SHARED icons belong to the system and are never destroyed here; a size that fails to load
    // is simply left unset.
    for (const auto& [which, size] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
      const int pixels = GetSystemMetrics(size);
      if (auto* icon = static_cast<HICON>(
              LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, pixels, pixels, LR_SHARED))) {
        SendMessageW(record.window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
      }
    }
    // Greying SC_CLOSE affects only the menu; window_procedure also ignores WM_CLOSE for such a
    // window.
    if (!s.closable) EnableMenuItem(GetSystemMenu(record.window, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // Files dropped onto the window come to the host, which takes them in
    // without handing them to the page (a dropped file never navigates).
    if (s.drag_drop_enabled) DragAcceptFiles(record.window, TRUE);
    if (s.visible) {
      ShowWindow(record.window, s.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
      UpdateWindow(record.window);
      if (s.focus) SetForegroundWindow(record.window);
    }
    return {};
  }

  // Starts controller creation. The outcome lands in the record later through done, or at once
  // through fail when the start call itself fails; either way create_window's pump then sees ready
  // or failure.
  void build_web_view(WindowRecord& record) {
    const auto fail = [&record](const std::string& why) {
      record.failure = "the WebView2 controller could not be created: " + why;
    };
    auto* done = new ControllerDone(kIidControllerCompletedHandler,
                                    [this, &record, fail](HRESULT result, ICoreWebView2Controller* controller) {
                                      if (FAILED(result) || controller == nullptr) {
                                        fail(hresult_text(FAILED(result) ? result : E_POINTER));
                                      } else {
                                        set_up(record, controller);
                                      }
                                      return S_OK;
                                    });
    // Private mode where the runtime offers it: nothing of the page outlives
    // the run.
    HRESULT started = E_NOINTERFACE;
    if (record.settings.incognito) {
      if (auto private_capable = environment_.query<ICoreWebView2Environment10>(kIidEnvironment10)) {
        ComPtr<ICoreWebView2ControllerOptions> options;
        if (SUCCEEDED(private_capable->CreateCoreWebView2ControllerOptions(options.put())) && options &&
            SUCCEEDED(options->put_IsInPrivateModeEnabled(TRUE))) {
          started = private_capable->CreateCoreWebView2ControllerWithOptions(record.window, options.get(), done);
        }
      }
    }
    if (started == E_NOINTERFACE) started = environment_->CreateCoreWebView2Controller(record.window, done);
    done->Release();
    if (FAILED(started)) fail(hresult_text(started));
  }

  // Runs from the controller's completion. It fetches the web view, applies the settings,
  // registers every event handler, fits the view to the window and then queues the transport
  // script, whose completion starts navigation. ready is set only in that last completion, so
  // create_window keeps waiting through this whole setup.
  void set_up(WindowRecord& record, ICoreWebView2Controller* controller) {
    record.controller = ComPtr<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller->get_CoreWebView2(record.view.put())) || !record.view) {
      record.failure = "the WebView2 controller could not be created: it has no web view";
      return;
    }
    ICoreWebView2* view = record.view.get();
    const WindowSettings& s = record.settings;
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
      settings->put_IsScriptEnabled(s.javascript_enabled);
      // Web messages are always enabled, because the transport depends on postMessage, and
      // developer tools are always disabled.
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_IsZoomControlEnabled(s.zoom_hotkeys_enabled);
    }
    // Dropped files are the host's: the web view would otherwise open them.
    if (auto drop = record.controller.query<ICoreWebView2Controller4>(kIidController4)) drop->put_AllowExternalDrop(FALSE);

    // Each registration overwrites the same token variable.
    EventRegistrationToken token{};
    auto* navigating = new NavigationStarting(kIidNavigationStartingHandler, refuse_foreign_navigation);
    view->add_NavigationStarting(navigating, &token);
    // The same handler judges top-level and frame navigations, so a frame cannot load a non-local
    // address either.
    view->add_FrameNavigationStarting(navigating, &token);
    navigating->Release();
    auto* completed = new NavigationCompleted(
        kIidNavigationCompletedHandler, [&record](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
          on_document(record, sender, args);
          return S_OK;
        });
    view->add_NavigationCompleted(completed, &token);
    completed->Release();
    auto* new_window = new NewWindowRequested(kIidNewWindowRequestedHandler,
                                              [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                                // No window of the runtime's own ever opens.
                                                args->put_Handled(TRUE);
                                                return S_OK;
                                              });
    view->add_NewWindowRequested(new_window, &token);
    new_window->Release();
    auto* message = new MessageReceived(kIidWebMessageReceivedHandler,
                                        [&record](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                          on_message(record, args);
                                          return S_OK;
                                        });
    view->add_WebMessageReceived(message, &token);
    message->Release();
    auto* resource = new ResourceRequested(kIidWebResourceRequestedHandler,
                                           [this, &record](ICoreWebView2*,
                                                           ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             answer_request(record, args);
                                             return S_OK;
                                           });
    view->add_WebResourceRequested(resource, &token);
    resource->Release();
    // Only requests matching the local filter reach answer_request, in every resource context.
    view->AddWebResourceRequestedFilter(kLocalRequestFilter, kWebResourceContextAll);

    // The view takes the client area now, and WM_SIZE keeps it fitted afterwards.
    fit_to_window(record);
    controller->put_IsVisible(s.visible);
    if (s.visible && s.focus) controller->MoveFocus(kMoveFocusProgrammatic);

    // The transport goes into every top document before its own scripts;
    // the start page is loaded once the runtime has taken it.
    const std::string transport = "if (window === window.top) {\n" +
                                  record.host->transport_script(kPostExpression) + "\n}";
    // ready is set only when Navigate has accepted the start page, whose address comes from
    // local_page_uri; a refused script or a refused navigation sets failure instead.
    auto* added = new ScriptAdded(kIidAddScriptCompletedHandler, [&record](HRESULT result, LPCWSTR) {
      if (FAILED(result)) {
        record.failure = "the WebView2 controller could not be created: the transport script was refused (" +
                         hresult_text(result) + ")";
        return S_OK;
      }
      const HRESULT navigated = record.view->Navigate(to_wide(local_page_uri(record.settings.start_page)).c_str());
      if (FAILED(navigated)) {
        record.failure = "the start page could not be loaded: " + hresult_text(navigated);
      } else {
        record.ready = true;
      }
      return S_OK;
    });
    const HRESULT adding = view->AddScriptToExecuteOnDocumentCreated(to_wide(transport).c_str(), added);
    added->Release();
    // A refused start call means the completion never comes, so failure is set here to end
    // create_window's wait.
    if (FAILED(adding)) {
      record.failure = "the WebView2 controller could not be created: the transport script was refused (" +
                       hresult_text(adding) + ")";
    }
  }

  // Cancels any navigation whose address cannot be read or that is_local_uri rejects; local
  // navigations are left to proceed.
  static HRESULT refuse_foreign_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    const bool known = SUCCEEDED(args->get_Uri(&uri));
    const std::wstring target = take_co_text(uri);
    if (!known || !is_local_uri(from_wide(target))) args->put_Cancel(TRUE);
    return S_OK;
  }

  // A top-level navigation has ended with a new document (navigations within
  // a document raise no such event). Its transport holds its calls back
  // until the host hands it the document's secret, so none of them can come
  // before this.
  static void on_document(WindowRecord& record, ICoreWebView2* view, ICoreWebView2NavigationCompletedEventArgs* args) {
    // A failed navigation, or a document off the local origin, is reported to the host with false
    // as the second argument.
    BOOL success = FALSE;
    LPWSTR source = nullptr;
    if (FAILED(args->get_IsSuccess(&success))) success = FALSE;
    if (FAILED(view->get_Source(&source))) source = nullptr;
    const std::string document = from_wide(take_co_text(source));
    // An error page stands in for a document that never came.
    record.host->on_document_created(record.label, success && is_local_uri(document));
  }

  // A message the transport posted: judged by the document that sent it;
  // only a document on the local origin is local.
  static void on_message(WindowRecord& record, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The source and the text are both taken or freed on every path, including the early returns.
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    if (FAILED(args->get_Source(&source))) source = nullptr;
    const std::string document = from_wide(take_co_text(source));
    // The transport posts JSON text only; anything else is not a call.
    if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) {
      CoTaskMemFree(text);
      return;
    }
    const std::string message = from_wide(take_co_text(text));
    // The runtime names the sending document: one on another origin never
    // reaches the host, even with the local document's secret. The host
    // judges the rest by that secret.
    if (!is_local_uri(document)) return;
    record.host->on_page_message(record.label, message);
  }

  // Serves local requests from the host's assets. A found asset answers 200 with its MIME type and
  // a memory stream that SHCreateMemStream fills with a copy of the body; anything else answers
  // 404 text/plain with no body. Requests that local_request_path does not map, and responses that
  // cannot be created, leave the request without a response from here.
  void answer_request(WindowRecord& record, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&uri))) return;
    const auto path = local_request_path(from_wide(take_co_text(uri)));
    if (!path) return;  // not ours: left to the runtime
    std::optional<AssetResponse> asset = record.host->serve_asset(*path);
    ComPtr<IStream> body;
    int status = 404;
    const wchar_t* reason = L"Not Found";
    std::wstring headers = L"Content-Type: text/plain";
    if (asset) {
      body = ComPtr<IStream>::adopt(
          SHCreateMemStream(asset->body.data(), static_cast<UINT>(asset->body.size())));
      status = 200;
      reason = L"OK";
      headers = L"Content-Type: " + to_wide(asset->mime_type);
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), status, reason, headers.c_str(),
                                                          response.put()))) {
      args->put_Response(response.get());
    }
  }

  // Does nothing before the controller exists, because WM_SIZE can arrive after the window is
  // built but before set_up has run.
  static void fit_to_window(WindowRecord& record) {
    if (!record.controller) return;
    RECT client{};
    GetClientRect(record.window, &client);
    record.controller->put_Bounds(client);
  }

  // Removes a window whose creation failed; the host never knew it.
  void forget(WindowRecord& record) {
    // The user data is cleared first, so the window's WM_DESTROY falls to DefWindowProcW instead
    // of on_destroyed. The record is erased before DestroyWindow runs, and nothing may touch it
    // after that.
    HWND window = std::exchange(record.window, nullptr);
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (record.controller) record.controller->Close();
    // The label is copied because erasing the entry destroys the record that holds it.
    const std::string label = record.label;
    windows_.erase(label);
    if (window != nullptr) DestroyWindow(window);
  }

  // Closes the controller, erases the record, then tells the host, so a host reaction that looks
  // the label up finds no window anymore.
  void on_destroyed(WindowRecord& record) {
    if (record.controller) record.controller->Close();
    const std::string label = record.label;
    BackendHost* host = record.host;
    windows_.erase(label);  // `record` is gone from here on
    host->on_window_destroyed(label);
    // PostQuitMessage ends run_event_loop and any pump_until that is running.
    if (windows_.empty()) PostQuitMessage(0);
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The record's address, handed to CreateWindowExW, arrives here and is kept in the window's
    // user data.
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // A window being forgotten after a failed creation no longer has one.
    if (record == nullptr || record->window != window) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_SIZE:
        fit_to_window(*record);
        return 0;
      case WM_MOVE:
        if (record->controller) record->controller->NotifyParentWindowPositionChanged();
        return 0;
      case WM_SETFOCUS:
        if (record->controller) record->controller->MoveFocus(kMoveFocusProgrammatic);
        return 0;
      case WM_DROPFILES:
        // The drop handle is released at once, and the dropped files go no further from here.
        DragFinish(reinterpret_cast<HDROP>(wparam));
        return 0;
      case WM_CLOSE:
        // A window that is not closable ignores every WM_CLOSE.
        if (!record->settings.closable) return 0;
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        // User data is cleared before on_destroyed erases the record, so any later message to this
        // window finds no record.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        record->backend->on_destroyed(*record);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static LRESULT CALLBACK task_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTask) {
      // Ownership of the boxed task is taken back before it runs, so it is deleted once it has
      // finished.
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
      (*task)();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // std::less<> lets find look entries up by string_view without building a std::string.
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  // Created by the first create_window and used by every later window's controller creation and
  // resource responses.
  ComPtr<ICoreWebView2Environment> environment_;
  HWND task_window_ = nullptr;
};

}  // namespace

// The backend starts uninitialized: initialize must succeed before any window is created, since it
// sets up COM, the window classes and the task window.
std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<WinBackend>(); }

}  // namespace host
