/*
 * Shows the system's file open and save dialogs and message dialogs for the host, and hands paths
 * or URLs to the shell. The open and save paths both create a dialog with make_dialog, set its
 * option flags, let prepare apply the title, starting location and filters, and show it modally
 * over the parent. Chosen shell items then become UTF-8 paths through item_path. A cancel or any
 * failure yields an empty optional. The message dialog tries the task dialog function first and
 * falls back to MessageBoxW when that function is missing or its call fails.
 */
#include "host/win/dialogs.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstring>

#include "host/win/com.h"
#include "host/win/runtime.h"
#include "platform/os_error.h"
#include "platform/win_text.h"

namespace host::win {
namespace {

using platform::from_wide;
using platform::to_wide;

// Empty when the item has no file system path; the text the shell returns is freed by take_co_text
// even when it is converted.
std::optional<std::string> item_path(IShellItem* item) {
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  return from_wide(take_co_text(path));
}

// Title, starting folder or file and filters, shared by the open and save
// dialogs. A default path that names an existing folder opens in it;
// otherwise its folder opens and its last part is the proposed name.
void prepare(IFileDialog* dialog, const std::string& title, const std::string& default_path,
             const std::vector<FileFilter>& filters, bool pick_folders) {
  if (!title.empty()) dialog->SetTitle(to_wide(title).c_str());
  if (!default_path.empty()) {
    std::wstring path = to_wide(default_path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    std::wstring folder = path;
    // A missing path is treated like a file. For example, "C:\docs\report.txt" has its last slash
    // at index 7, so the dialog opens in "C:\docs" and proposes "report.txt". With no slash the
    // folder stays empty, SetFolder is skipped and the whole text becomes the name.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      const auto slash = path.find_last_of(L"\\/");
      folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
      // Folder pickers get no proposed name, only the starting folder.
      if (!pick_folders) dialog->SetFileName(path.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
    }
    ComPtr<IShellItem> item;
    if (!folder.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.put())))) {
      dialog->SetFolder(item.get());
    }
  }
  // Filters only apply to file picking; with none given the dialog keeps its default types.
  if (pick_folders || filters.empty()) return;
  std::vector<std::wstring> names, patterns;
  for (const FileFilter& filter : filters) {
    names.push_back(to_wide(filter.name));
    patterns.push_back(filter_pattern(filter.extensions));
  }
  // The specs are built in a second loop so their pointers refer to strings that no longer move;
  // pushing into names while taking c_str would leave earlier pointers dangling after a
  // reallocation.
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < filters.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
}

ComPtr<IFileDialog> make_dialog(const CLSID& kind) {
  ComPtr<IFileDialog> dialog;
  if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    dialog.reset();
  }
  return dialog;
}

}  // namespace

// Joins extensions into a semicolon list, e.g. {"png", "jpg"} gives "*.png;*.jpg"; an empty list
// matches every file.
std::wstring filter_pattern(const std::vector<std::string>& extensions) {
  if (extensions.empty()) return L"*.*";
  std::wstring pattern;
  for (const std::string& extension : extensions) {
    if (!pattern.empty()) pattern += L';';
    pattern += L"*." + to_wide(extension);
  }
  return pattern;
}

std::optional<std::vector<std::string>> run_open_dialog(HWND parent, const OpenDialogOptions& options) {
  ComPtr<IFileDialog> dialog = make_dialog(CLSID_FileOpenDialog);
  if (!dialog) return std::nullopt;
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  // Folder mode drops the file-must-exist check, which would reject folders.
  if (options.directory) flags |= FOS_PICKFOLDERS;
  else flags |= FOS_FILEMUSTEXIST;
  if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
  dialog->SetOptions(flags);
  prepare(dialog.get(), options.title, options.default_path, options.filters, options.directory);
  if (FAILED(dialog->Show(parent))) return std::nullopt;  // cancelled or failed

  // GetResults on IFileOpenDialog returns every selected item, so multiple selection and single
  // selection take the same path.
  const auto open = dialog.query<IFileOpenDialog>(IID_IFileOpenDialog);
  ComPtr<IShellItemArray> items;
  if (!open || FAILED(open->GetResults(items.put()))) return std::nullopt;
  DWORD count = 0;
  items->GetCount(&count);
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    // Items that cannot be read or have no file system path are skipped; if none remain the result
    // is empty, just as on cancel.
    if (FAILED(items->GetItemAt(i, item.put()))) continue;
    if (auto path = item_path(item.get())) paths.push_back(std::move(*path));
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::string> run_save_dialog(HWND parent, const SaveDialogOptions& options) {
  ComPtr<IFileDialog> dialog = make_dialog(CLSID_FileSaveDialog);
  if (!dialog) return std::nullopt;
  FILEOPENDIALOGOPTIONS flags = 0;
  dialog->GetOptions(&flags);
  dialog->SetOptions(flags | FOS_FORCEFILESYSTEM | FOS_OVERWRITEPROMPT);
  prepare(dialog.get(), options.title, options.default_path, options.filters, false);
  ComPtr<IShellItem> item;
  if (FAILED(dialog->Show(parent)) || FAILED(dialog->GetResult(item.put()))) return std::nullopt;
  return item_path(item.get());
}

bool run_message_dialog(HWND parent, const MessageDialogOptions& options) {
  const std::wstring title = to_wide(options.title);
  const std::wstring message = to_wide(options.message);
  const std::wstring ok_label = to_wide(options.ok_label);
  const std::wstring cancel_label = to_wide(options.cancel_label);
  // For ok and ok_cancel the accepting button is IDOK and the other IDCANCEL; question is false
  // only for a lone OK button.
  const bool question = options.buttons != MessageButtons::ok;
  const int yes = options.buttons == MessageButtons::yes_no ? IDYES : IDOK;
  const int no = options.buttons == MessageButtons::yes_no ? IDNO : IDCANCEL;

  if (const TaskDialogFunction task_dialog = task_dialog_function()) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = parent;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = message.c_str();
    config.pszMainIcon = options.kind == MessageKind::error     ? TD_ERROR_ICON
                         : options.kind == MessageKind::warning ? TD_WARNING_ICON
                                                                : TD_INFORMATION_ICON;
    // The system's own buttons unless the page names them.
    TASKDIALOG_BUTTON buttons[2];
    UINT button_count = 0;
    // Custom labels become buttons carrying the same IDs as the common buttons, so pressed is
    // compared with yes either way; at most two entries are filled.
    if (!ok_label.empty()) buttons[button_count++] = {yes, ok_label.c_str()};
    else config.dwCommonButtons |= yes == IDYES ? TDCBF_YES_BUTTON : TDCBF_OK_BUTTON;
    if (question) {
      if (!cancel_label.empty()) buttons[button_count++] = {no, cancel_label.c_str()};
      else config.dwCommonButtons |= no == IDNO ? TDCBF_NO_BUTTON : TDCBF_CANCEL_BUTTON;
    }
    config.pButtons = button_count != 0 ? buttons : nullptr;
    config.cButtons = button_count;
    int pressed = 0;
    // Closing with Escape or the title bar reports IDCANCEL, which counts as false. If the call
    // fails, control falls through to MessageBoxW, which shows the system's labels and ignores
    // custom ones.
    if (SUCCEEDED(task_dialog(&config, &pressed, nullptr, nullptr))) return pressed == yes;
  }
  UINT type = options.buttons == MessageButtons::yes_no    ? MB_YESNO
              : options.buttons == MessageButtons::ok_cancel ? MB_OKCANCEL
                                                             : MB_OK;
  type |= options.kind == MessageKind::error     ? MB_ICONERROR
          : options.kind == MessageKind::warning ? MB_ICONWARNING
                                                 : MB_ICONINFORMATION;
  return MessageBoxW(parent, message.c_str(), title.c_str(), type) == yes;
}

platform::Status open_with_shell(std::string_view path_or_url) {
  const std::wstring target = to_wide(path_or_url);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors, most of them Win32 error codes.
  if (result > 32) return {};
  // The small result value is passed as an error code to get its text.
  return platform::Err{"cannot open " + std::string(path_or_url) + ": " +
                       platform::os_error_text(static_cast<int>(result))};
}

}  // namespace host::win
