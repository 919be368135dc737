// The part of the WebView2 runtime's COM interface that this program uses,
// declared from the runtime's published ABI: interface IDs and the order of
// the methods in each vtable. Methods the program never calls still hold
// their place in the vtable as reserved slots; only their position matters.
// The slot numbers are checked against the published order by a test
// (tests/win/webview2_abi_test.cpp).
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace host::win::wv2 {

// A reserved slot: declared so that the following methods keep their place.
#define CORLIX_WV2_RESERVED(n) virtual HRESULT STDMETHODCALLTYPE reserved_##n() = 0;
// The same slot in an implementation (the test runtime's objects).
#define CORLIX_WV2_RESERVED_IMPL(n) \
  HRESULT STDMETHODCALLTYPE reserved_##n() override { return E_NOTIMPL; }

// Each add_ method fills one of these to identify its registration; the single 64-bit field gives
// it the size and layout of the runtime's token.
struct EventRegistrationToken {
  std::int64_t value;
};

// The int base keeps the enum four bytes wide when it is passed by value to
// AddWebResourceRequestedFilter; only the value 0, every resource context, is declared.
enum WebResourceContext : int { kWebResourceContextAll = 0 };

// The runtime type the client library's entry is told about: an installed
// (evergreen) runtime.
inline constexpr int kRuntimeInstalled = 0;

// Interface IDs handed to QueryInterface; each must match the runtime's ID for that interface bit
// for bit, or the query finds no interface. Versioned interfaces such as Environment10 and
// Controller4 have IDs of their own, distinct from their bases'.
inline constexpr IID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr IID kIidEnvironment10 = {0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
inline constexpr IID kIidEnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
inline constexpr IID kIidControllerOptions = {
    0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35}};
inline constexpr IID kIidController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr IID kIidController4 = {0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr IID kIidWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr IID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr IID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr IID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr IID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr IID kIidExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr IID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr IID kIidNavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr IID kIidNavigationCompletedHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr IID kIidNavigationCompletedEventArgs = {
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
inline constexpr IID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr IID kIidNewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr IID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr IID kIidWebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr IID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr IID kIidWebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr IID kIidWebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};

// Declared ahead because the handler signatures below and the environment's response method name
// these types before they are defined.
class ICoreWebView2;
class ICoreWebView2Controller;
class ICoreWebView2Environment;
class ICoreWebView2WebResourceResponse;

// IUnknown fills slots 0 to 2 (QueryInterface, AddRef, Release), so every interface here starts at
// slot 3. This one has no reserved slots and no list macro, so an object implementing it must
// define all eight accessors. The entry at the end of the file receives it as its IUnknown
// options.
class ICoreWebView2EnvironmentOptions : public IUnknown {
 public:
  // By COM convention a string returned through an LPWSTR out parameter is allocated by the callee
  // and freed by the caller with CoTaskMemFree; this holds for every such getter in this file.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;   // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                     // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                     // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;   // 10
};

// Each completion handler is a one-method interface that the program implements: Invoke gets the
// outcome in error, together with the created object or result.
class ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;  // 3
};

class ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;  // 3
};

class ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;  // 3
};

class ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_json) = 0;  // 3
};

// CreateCoreWebView2Controller delivers its controller for the parent window through the handler,
// not through a return value. CreateWebResourceResponse wraps a stream, a status, a reason and
// header text into a response for put_Response.
class ICoreWebView2Environment : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  // 4
  CORLIX_WV2_RESERVED(5)  // get_BrowserVersionString
  CORLIX_WV2_RESERVED(6)  // add_NewBrowserVersionAvailable
  CORLIX_WV2_RESERVED(7)  // remove_NewBrowserVersionAvailable
};
// Lists the class's reserved slots so that an implementation can expand it with
// CORLIX_WV2_RESERVED_IMPL. Each list must name exactly the slots its class reserves: with one
// missing the implementation stays abstract, and with one extra it fails to compile because there
// is nothing to override.
#define CORLIX_WV2_ENVIRONMENT_RESERVED(X) X(5) X(6) X(7)

// Created by Environment10's CreateCoreWebView2ControllerOptions; of its slots only the in-private
// pair at 5 and 6 is declared for use.
class ICoreWebView2ControllerOptions : public IUnknown {
 public:
  CORLIX_WV2_RESERVED(3)  // get_ProfileName
  CORLIX_WV2_RESERVED(4)  // put_ProfileName
  virtual HRESULT STDMETHODCALLTYPE get_IsInPrivateModeEnabled(BOOL* value) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;   // 6
};
// Slots 3 and 4, the two reserved profile-name accessors above.
#define CORLIX_WV2_CONTROLLER_OPTIONS_RESERVED(X) X(3) X(4)

// Environment2 to Environment9 add slots 8 to 19; Environment10 follows.
class ICoreWebView2Environment10 : public ICoreWebView2Environment {
 public:
  // The base holds slots 3 to 7 and these twelve reserved slots hold 8 to 19, which puts the
  // controller-options factory at 20. Adding or dropping a single reserved slot here moves both
  // used methods onto other runtime methods.
  CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9) CORLIX_WV2_RESERVED(10) CORLIX_WV2_RESERVED(11)
  CORLIX_WV2_RESERVED(12) CORLIX_WV2_RESERVED(13) CORLIX_WV2_RESERVED(14) CORLIX_WV2_RESERVED(15)
  CORLIX_WV2_RESERVED(16) CORLIX_WV2_RESERVED(17) CORLIX_WV2_RESERVED(18) CORLIX_WV2_RESERVED(19)
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(
      ICoreWebView2ControllerOptions** options) = 0;  // 20
  // Creates a controller like CreateCoreWebView2Controller, but applies an options object made at
  // slot 20.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 21
  CORLIX_WV2_RESERVED(22)  // CreateCoreWebView2CompositionControllerWithOptions
};
// Covers only the slots this class adds; an object implementing Environment10 also needs
// CORLIX_WV2_ENVIRONMENT_RESERVED for the inherited slots 5 to 7.
#define CORLIX_WV2_ENVIRONMENT10_RESERVED(X) \
  X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(22)

// Places the web view in its parent window: visibility, bounds, focus, following the parent's
// moves and closing. get_CoreWebView2 leads from here to the web view itself.
class ICoreWebView2Controller : public IUnknown {
 public:
  // Reserved getters alternate with the used setters: get_IsVisible at 3, put_IsVisible at 4,
  // get_Bounds at 5, put_Bounds at 6.
  CORLIX_WV2_RESERVED(3)  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;  // 4
  CORLIX_WV2_RESERVED(5)  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;  // 6
  CORLIX_WV2_RESERVED(7) CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9) CORLIX_WV2_RESERVED(10)
  CORLIX_WV2_RESERVED(11)
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // 12
  // Ten reserved slots, 13 to 22, put NotifyParentWindowPositionChanged at 23, Close at 24 and
  // get_CoreWebView2 at 25.
  CORLIX_WV2_RESERVED(13) CORLIX_WV2_RESERVED(14) CORLIX_WV2_RESERVED(15) CORLIX_WV2_RESERVED(16)
  CORLIX_WV2_RESERVED(17) CORLIX_WV2_RESERVED(18) CORLIX_WV2_RESERVED(19) CORLIX_WV2_RESERVED(20)
  CORLIX_WV2_RESERVED(21) CORLIX_WV2_RESERVED(22)
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                              // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;  // 25
};
// Seventeen slots, matching every reserved line of the class: 3, 5, 7 to 11 and 13 to 22.
#define CORLIX_WV2_CONTROLLER_RESERVED(X) \
  X(3) X(5) X(7) X(8) X(9) X(10) X(11) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22)

// Controller2 and Controller3 add slots 26 to 35; Controller4 follows.
class ICoreWebView2Controller4 : public ICoreWebView2Controller {
 public:
  // Controller's slots end at 25, so Controller4's additions come after the ten slots 26 to 35 of
  // the versions in between; that puts put_AllowExternalDrop at 37.
  CORLIX_WV2_RESERVED(26) CORLIX_WV2_RESERVED(27) CORLIX_WV2_RESERVED(28) CORLIX_WV2_RESERVED(29)
  CORLIX_WV2_RESERVED(30) CORLIX_WV2_RESERVED(31) CORLIX_WV2_RESERVED(32) CORLIX_WV2_RESERVED(33)
  CORLIX_WV2_RESERVED(34) CORLIX_WV2_RESERVED(35)
  CORLIX_WV2_RESERVED(36)  // get_AllowExternalDrop
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) = 0;  // 37
};
// Like the Environment10 list, this covers only its own class's slots, and an implementing object
// needs CORLIX_WV2_CONTROLLER_RESERVED as well.
#define CORLIX_WV2_CONTROLLER4_RESERVED(X) X(26) X(27) X(28) X(29) X(30) X(31) X(32) X(33) X(34) X(35) X(36)

// Only setters are declared for use, and each sits right after its reserved getter: 3 and 4, 5 and
// 6, 11 and 12, 17 and 18.
class ICoreWebView2Settings : public IUnknown {
 public:
  CORLIX_WV2_RESERVED(3)  // get_IsScriptEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;  // 4
  CORLIX_WV2_RESERVED(5)  // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;  // 6
  CORLIX_WV2_RESERVED(7) CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9) CORLIX_WV2_RESERVED(10)
  CORLIX_WV2_RESERVED(11)  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;  // 12
  CORLIX_WV2_RESERVED(13) CORLIX_WV2_RESERVED(14) CORLIX_WV2_RESERVED(15) CORLIX_WV2_RESERVED(16)
  CORLIX_WV2_RESERVED(17)  // get_IsZoomControlEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;  // 18
  // No call depends on these trailing slots, but an object implementing the interface must still
  // define them through the list below.
  CORLIX_WV2_RESERVED(19) CORLIX_WV2_RESERVED(20)
};
// Fourteen slots: 3, 5, 7 to 11, 13 to 17, 19 and 20.
#define CORLIX_WV2_SETTINGS_RESERVED(X) X(3) X(5) X(7) X(8) X(9) X(10) X(11) X(13) X(14) X(15) X(16) X(17) X(19) X(20)

// Both add_NavigationStarting and add_FrameNavigationStarting hand this args type to the same
// handler interface. get_Uri gives the target address, and put_Cancel at slot 8 cancels the
// navigation.
class ICoreWebView2NavigationStartingEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  CORLIX_WV2_RESERVED(4) CORLIX_WV2_RESERVED(5) CORLIX_WV2_RESERVED(6) CORLIX_WV2_RESERVED(7)
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
  CORLIX_WV2_RESERVED(9)  // get_NavigationId
};
#define CORLIX_WV2_NAVIGATION_ARGS_RESERVED(X) X(4) X(5) X(6) X(7) X(9)

// Only whether the navigation succeeded is read; the error status and the navigation id stay
// reserved.
class ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
  CORLIX_WV2_RESERVED(4) CORLIX_WV2_RESERVED(5)  // get_WebErrorStatus, get_NavigationId
};
#define CORLIX_WV2_NAVIGATION_COMPLETED_ARGS_RESERVED(X) X(4) X(5)

// get_Uri gives the requested address, and put_Handled at slot 6 marks the request as handled.
class ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  CORLIX_WV2_RESERVED(4) CORLIX_WV2_RESERVED(5)
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
  CORLIX_WV2_RESERVED(7) CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9) CORLIX_WV2_RESERVED(10)
};
#define CORLIX_WV2_NEW_WINDOW_ARGS_RESERVED(X) X(4) X(5) X(7) X(8) X(9) X(10)

// get_Source gives the sender's address, and TryGetWebMessageAsString at slot 5 reads the message
// text; the JSON getter between them is reserved.
class ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  CORLIX_WV2_RESERVED(4)  // get_WebMessageAsJson
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;  // 5
};
#define CORLIX_WV2_MESSAGE_ARGS_RESERVED(X) X(4)

class ICoreWebView2WebResourceRequest : public IUnknown {
 public:
  // Only the request's address is read; slots 4 to 9 stay reserved.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  CORLIX_WV2_RESERVED(4) CORLIX_WV2_RESERVED(5) CORLIX_WV2_RESERVED(6) CORLIX_WV2_RESERVED(7)
  CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9)
};
#define CORLIX_WV2_REQUEST_RESERVED(X) X(4) X(5) X(6) X(7) X(8) X(9)

// Only created by the runtime and handed back to it; no method is called.
class ICoreWebView2WebResourceResponse : public IUnknown {
 public:
  // Because no method is called, the object serves only as a handle, passed from
  // CreateWebResourceResponse to put_Response.
  CORLIX_WV2_RESERVED(3) CORLIX_WV2_RESERVED(4) CORLIX_WV2_RESERVED(5) CORLIX_WV2_RESERVED(6)
  CORLIX_WV2_RESERVED(7) CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9)
};
#define CORLIX_WV2_RESPONSE_RESERVED(X) X(3) X(4) X(5) X(6) X(7) X(8) X(9)

// get_Request at slot 3 gives the request, and put_Response at slot 5 answers it with a response
// from the environment's CreateWebResourceResponse.
class ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  CORLIX_WV2_RESERVED(4)  // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
  CORLIX_WV2_RESERVED(6) CORLIX_WV2_RESERVED(7)
};
#define CORLIX_WV2_RESOURCE_ARGS_RESERVED(X) X(4) X(6) X(7)

// The program implements each event handler interface; each has only Invoke at slot 3, which
// receives the sending web view and that event's args.
class ICoreWebView2NavigationStartingEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

class ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

class ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

class ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

class ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// The web view itself, with slots 3 to 60; every event it raises is registered through an add_
// method that fills an EventRegistrationToken.
class ICoreWebView2 : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;     // 5
  CORLIX_WV2_RESERVED(6)  // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 7
  // Seven reserved slots, 8 to 14, put add_NavigationCompleted at 15.
  CORLIX_WV2_RESERVED(8) CORLIX_WV2_RESERVED(9) CORLIX_WV2_RESERVED(10) CORLIX_WV2_RESERVED(11)
  CORLIX_WV2_RESERVED(12) CORLIX_WV2_RESERVED(13) CORLIX_WV2_RESERVED(14)
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;  // 15
  // One reserved slot between the two navigation registrations puts add_FrameNavigationStarting at
  // 17.
  CORLIX_WV2_RESERVED(16)
  // Navigations inside frames.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;  // 17
  // Nine reserved slots, 18 to 26, put AddScriptToExecuteOnDocumentCreated at 27; its completion
  // handler receives the id of the added script.
  CORLIX_WV2_RESERVED(18) CORLIX_WV2_RESERVED(19) CORLIX_WV2_RESERVED(20) CORLIX_WV2_RESERVED(21)
  CORLIX_WV2_RESERVED(22) CORLIX_WV2_RESERVED(23) CORLIX_WV2_RESERVED(24) CORLIX_WV2_RESERVED(25)
  CORLIX_WV2_RESERVED(26)
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  // This slot sits between the two script methods, which puts ExecuteScript at 29.
  CORLIX_WV2_RESERVED(28)  // RemoveScriptToExecuteOnDocumentCreated
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  // Four reserved slots, 30 to 33, put add_WebMessageReceived at 34.
  CORLIX_WV2_RESERVED(30) CORLIX_WV2_RESERVED(31) CORLIX_WV2_RESERVED(32) CORLIX_WV2_RESERVED(33)
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 34
  // Nine reserved slots, 35 to 43, put add_NewWindowRequested at 44.
  CORLIX_WV2_RESERVED(35) CORLIX_WV2_RESERVED(36) CORLIX_WV2_RESERVED(37) CORLIX_WV2_RESERVED(38)
  CORLIX_WV2_RESERVED(39) CORLIX_WV2_RESERVED(40) CORLIX_WV2_RESERVED(41) CORLIX_WV2_RESERVED(42)
  CORLIX_WV2_RESERVED(43)
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 44
  // Ten reserved slots, 45 to 54, put add_WebResourceRequested at 55.
  CORLIX_WV2_RESERVED(45) CORLIX_WV2_RESERVED(46) CORLIX_WV2_RESERVED(47) CORLIX_WV2_RESERVED(48)
  CORLIX_WV2_RESERVED(49) CORLIX_WV2_RESERVED(50) CORLIX_WV2_RESERVED(51) CORLIX_WV2_RESERVED(52)
  CORLIX_WV2_RESERVED(53) CORLIX_WV2_RESERVED(54)
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 55
  CORLIX_WV2_RESERVED(56)  // remove_WebResourceRequested
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;  // 57
  // No call depends on these trailing slots, 58 to 60, but they end the vtable that implementing
  // objects must fill.
  CORLIX_WV2_RESERVED(58) CORLIX_WV2_RESERVED(59) CORLIX_WV2_RESERVED(60)
};
// Forty-six slots, matching every reserved line of ICoreWebView2: 6, 8 to 14, 16, 18 to 26, 28, 30
// to 33, 35 to 43, 45 to 54, 56 and 58 to 60.
#define CORLIX_WV2_WEBVIEW_RESERVED(X)                                                                        \
  X(6) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(16) X(18) X(19) X(20) X(21) X(22) X(23) X(24)    \
  X(25) X(26) X(28) X(30) X(31) X(32) X(33) X(35) X(36) X(37) X(38) X(39) X(40) X(41) X(42) X(43) X(45)      \
  X(46) X(47) X(48) X(49) X(50) X(51) X(52) X(53) X(54) X(56) X(58) X(59) X(60)

// The client library's entry point, as the runtime's loader calls it: check
// the runtime, the runtime type, the user data folder, the environment options
// and the handler that receives the environment.
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(BOOL check_runtime, int runtime_type,
                                                          LPCWSTR user_data_folder, IUnknown* options,
                                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*
                                                              handler);
// The exported name under which CreateEnvironmentEntry is looked up; it is a narrow string because
// GetProcAddress takes ANSI names.
inline constexpr const char* kCreateEnvironmentEntryName = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace host::win::wv2
