// The vtable slot of every method the web view host calls or implements,
// against the order the WebView2 runtime publishes for its interfaces. A
// method declared one place off would call a different method of the real
// runtime, which the fake runtime (built from the same declarations) could
// never show.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/win/webview2_abi.h"

namespace {

using namespace host::win::wv2;

// The slot a pointer to a virtual member function stands for. In the
// Itanium C++ ABI that GCC uses for MinGW, such a pointer holds one plus the
// method's byte offset in the vtable (and a zero adjustment for these
// single-inheritance interfaces).
template <class Method>
std::ptrdiff_t slot_of(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t parts[2];
  std::memcpy(parts, &method, sizeof parts);
  if ((parts[0] & 1) == 0 || parts[1] != 0) return -1;  // not a virtual method of the primary vtable
  return static_cast<std::ptrdiff_t>((parts[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* method;
  std::ptrdiff_t declared;
  std::ptrdiff_t published;
};

#define SLOT(type, name, published) Slot{#type "::" #name, slot_of(&type::name), published}

TEST(WebView2Abi, EveryMethodUsedSitsInItsPublishedSlot) {
  const Slot slots[] = {
      SLOT(ICoreWebView2EnvironmentOptions, AddRef, 1),
      SLOT(ICoreWebView2EnvironmentOptions, Release, 2),
      SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
      SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
      SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
      SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
      SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
      SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
      SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
      SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
      SLOT(ICoreWebView2Environment10, CreateCoreWebView2ControllerOptions, 20),
      SLOT(ICoreWebView2Environment10, CreateCoreWebView2ControllerWithOptions, 21),
      SLOT(ICoreWebView2ControllerOptions, get_IsInPrivateModeEnabled, 5),
      SLOT(ICoreWebView2ControllerOptions, put_IsInPrivateModeEnabled, 6),
      SLOT(ICoreWebView2Controller, put_IsVisible, 4),
      SLOT(ICoreWebView2Controller, put_Bounds, 6),
      SLOT(ICoreWebView2Controller, MoveFocus, 12),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
      SLOT(ICoreWebView2Controller, Close, 24),
      SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
      SLOT(ICoreWebView2Controller4, put_AllowExternalDrop, 37),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
      SLOT(ICoreWebView2, get_Settings, 3),
      SLOT(ICoreWebView2, get_Source, 4),
      SLOT(ICoreWebView2, Navigate, 5),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, add_NavigationCompleted, 15),
      SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
      SLOT(ICoreWebView2, ExecuteScript, 29),
      SLOT(ICoreWebView2, add_WebMessageReceived, 34),
      SLOT(ICoreWebView2, add_NewWindowRequested, 44),
      SLOT(ICoreWebView2, add_WebResourceRequested, 55),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
      SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.declared, slot.published) << slot.method;
}

// The last declared slot of each interface closes it at its published size,
// so that an interface extending it starts where the runtime's does.
TEST(WebView2Abi, InterfacesEndWhereThePublishedOnesEnd) {
  const Slot last[] = {
      SLOT(ICoreWebView2Environment, reserved_7, 7),
      SLOT(ICoreWebView2Environment10, reserved_22, 22),
      SLOT(ICoreWebView2Controller4, reserved_36, 36),
      SLOT(ICoreWebView2ControllerOptions, reserved_4, 4),
      SLOT(ICoreWebView2Settings, reserved_20, 20),
      SLOT(ICoreWebView2, reserved_60, 60),
      SLOT(ICoreWebView2NavigationStartingEventArgs, reserved_9, 9),
      SLOT(ICoreWebView2NavigationCompletedEventArgs, reserved_5, 5),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, reserved_10, 10),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, reserved_7, 7),
      SLOT(ICoreWebView2WebResourceRequest, reserved_9, 9),
      SLOT(ICoreWebView2WebResourceResponse, reserved_9, 9),
  };
  for (const Slot& slot : last) EXPECT_EQ(slot.declared, slot.published) << slot.method;
}

}  // namespace
