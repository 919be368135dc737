/*
 * Detects the web view runtime from the registry and tells the user when it is missing.
 * installed_runtime_version and installed_client_library only read registry values and the file
 * system, and they return nothing on any failure. show_missing_runtime_dialog takes its texts from
 * missing_runtime_dialog and tries the task dialog entry that is found at run time. It shows a
 * plain message box when that entry is absent or its call fails.
 */
#include "host/win/runtime.h"

#include <commctrl.h>
#include <shellapi.h>

#include <array>
#include <cstring>
#include <cwchar>

namespace host::win {
namespace {

std::optional<std::wstring> read_version(HKEY root, DWORD view) {
  wchar_t value[128];
  // RegGetValueW counts the buffer in bytes, and a value longer than the buffer makes the call
  // fail, which counts as no version.
  DWORD bytes = sizeof value;
  if (RegGetValueW(root, kRuntimeClientKey, L"pv", RRF_RT_REG_SZ | view, nullptr, value, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring version(value);
  // The runtime's uninstaller leaves the key behind with this version.
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  return version;
}

// The version that a runtime folder's name spells, when it has four parts.
std::optional<std::array<unsigned long, 4>> folder_version(const std::wstring& folder) {
  const auto slash = folder.find_last_of(L"\\/");
  const wchar_t* part = folder.c_str() + (slash == std::wstring::npos ? 0 : slash + 1);
  std::array<unsigned long, 4> version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    wchar_t* end = nullptr;
    version[i] = std::wcstoul(part, &end, 10);
    if (end == part || (i < 3 && *end != L'.') || (i == 3 && *end != L'\0')) return std::nullopt;
    part = end + 1;
  }
  return version;
}

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // For a link, lparam carries its href, which the shell opens; returning S_OK for every
    // notification leaves everything else to the dialog.
    ShellExecuteW(nullptr, L"open", reinterpret_cast<PCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

std::optional<std::wstring> installed_runtime_version() {
  // The per-machine installer writes the 32-bit view; both are read, as the
  // runtime's own loader does.
  for (const DWORD view : {RRF_SUBKEY_WOW6432KEY, RRF_SUBKEY_WOW6464KEY}) {
    // The 32-bit view is read before the 64-bit one and the first real version wins; the per-user
    // read passes no view flag.
    if (auto version = read_version(HKEY_LOCAL_MACHINE, view)) return version;
  }
  return read_version(HKEY_CURRENT_USER, 0);
}

std::optional<std::wstring> installed_client_library() {
  constexpr std::array<unsigned long, 4> kOldestAccepted{86, 0, 616, 0};
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH];
    DWORD bytes = sizeof value;
    if (RegGetValueW(root, kRuntimeClientStateKey, L"EBWebView", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr,
                     value, &bytes) != ERROR_SUCCESS) {
      continue;
    }
    const std::wstring folder(value);
    const auto version = folder_version(folder);
    if (!version || *version < kOldestAccepted) continue;
    std::wstring library = folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    if (GetFileAttributesW(library.c_str()) != INVALID_FILE_ATTRIBUTES) return library;
  }
  return std::nullopt;
}

TaskDialogFunction task_dialog_function() {
  TaskDialogFunction entry = nullptr;
  if (HMODULE controls = LoadLibraryW(L"comctl32.dll")) {
    FARPROC proc = GetProcAddress(controls, "TaskDialogIndirect");
    static_assert(sizeof entry == sizeof proc);
    // The address is copied bit for bit instead of being cast between function pointer types; the
    // assertion makes sure both have the same size.
    std::memcpy(&entry, &proc, sizeof proc);
  }
  return entry;
}

MissingRuntimeDialog missing_runtime_dialog() {
  std::wstring content =
      L"This program shows its window through the Microsoft Edge WebView2 runtime, which is not installed for "
      L"this user account. Please install it from <a href=\"";
  content += kRuntimeDownloadUrl;
  content +=
      L"\">Microsoft's download page</a> and start the program again.\n\n"
      L"The runtime may be installed for another user account only; it must be installed for this one too.";
  return MissingRuntimeDialog{L"Error", L"The WebView2 runtime was not found and must be installed.",
                              std::move(content), TD_ERROR_ICON,
                              TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT};
}

void show_missing_runtime_dialog() {
  const MissingRuntimeDialog dialog = missing_runtime_dialog();
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = dialog.flags;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = dialog.title.c_str();
  config.pszMainIcon = dialog.icon;
  config.pszMainInstruction = dialog.main_instruction.c_str();
  config.pszContent = dialog.content.c_str();
  config.pfCallback = on_dialog_event;

  const TaskDialogFunction task_dialog = task_dialog_function();
  // A dialog that was shown and closed returns here, whichever way it was closed; a missing entry
  // or a failed call falls through.
  if (task_dialog != nullptr && SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;

  // The message box shows no links, so the download address is written out.
  const std::wstring text = dialog.main_instruction + L"\n\n" + L"Download it from " + kRuntimeDownloadUrl +
                            L"\n\nThe runtime may be installed for another user account only; it must be "
                            L"installed for this one too.";
  MessageBoxW(nullptr, text.c_str(), dialog.title.c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace host::win
