// The web view runtime on Windows: whether it is installed, and the dialog
// that tells the user when it is not.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <optional>
#include <string>

namespace host::win {

// The runtime's client id, under which its installer records the version.
inline constexpr const wchar_t* kRuntimeClientKey =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Where the runtime's download page is.
inline constexpr const wchar_t* kRuntimeDownloadUrl =
    L"https://developer.microsoft.com/microsoft-edge/webview2/#download-section";

// The installed runtime's version ("pv"), looked up where its installer
// records it: per machine in both registry views, then per user. Nothing when
// none holds a real version (a missing, empty or "0.0.0.0" value).
std::optional<std::wstring> installed_runtime_version();

// The texts and settings of the task dialog about the missing runtime.
struct MissingRuntimeDialog {
  std::wstring title;
  std::wstring main_instruction;
  std::wstring content;  // holds the link to kRuntimeDownloadUrl
  PCWSTR icon;
  TASKDIALOG_FLAGS flags;
};

MissingRuntimeDialog missing_runtime_dialog();

// Shows the dialog and returns once the user has closed it. A click on the
// link opens the download page with the default browser.
void show_missing_runtime_dialog();

}  // namespace host::win
