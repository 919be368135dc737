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
// Its client state, whose "EBWebView" value names the folder of the installed
// runtime version (the folder's name is the version).
inline constexpr const wchar_t* kRuntimeClientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Where the runtime's download page is.
inline constexpr const wchar_t* kRuntimeDownloadUrl =
    L"https://developer.microsoft.com/microsoft-edge/webview2/#download-section";

// The installed runtime's version ("pv"), looked up where its installer
// records it: per machine in both registry views, then per user. Nothing when
// none holds a real version (a missing, empty or "0.0.0.0" value).
std::optional<std::wstring> installed_runtime_version();

// The runtime's client library, which creates its environments: found as the
// runtime's own loader finds it, through the client state's "EBWebView"
// folder, per user first, then per machine. Nothing when no folder is
// recorded, its version is older than the oldest the loader accepts
// (86.0.616.0) or the library is not in it.
std::optional<std::wstring> installed_client_library();

// The texts and settings of the task dialog about the missing runtime.
struct MissingRuntimeDialog {
  std::wstring title;
  std::wstring main_instruction;
  std::wstring content;  // holds the link to kRuntimeDownloadUrl
  PCWSTR icon;
  TASKDIALOG_FLAGS flags;
};

MissingRuntimeDialog missing_runtime_dialog();

// The task dialog's entry, which is in version 6 of the common controls only
// (the program's manifest asks for it); looked up at run time so that a
// process without that manifest falls back to a message box. Nothing when
// it is not there.
using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
TaskDialogFunction task_dialog_function();

// Shows the dialog and returns once the user has closed it. A click on the
// link opens the download page with the default browser.
void show_missing_runtime_dialog();

}  // namespace host::win
