// The user's local application data folder and temporary folder.
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/fs.h"
#include "platform/win_text.h"

namespace platform {

std::optional<std::string> local_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  // The buffer is the caller's to free even when the call fails.
  std::optional<std::string> text;
  if (SUCCEEDED(result) && folder != nullptr) text = from_wide(folder);
  CoTaskMemFree(folder);
  return text;
}

Result<std::string> temp_folder() {
  // GetTempPath2W (Windows 11, and 10 from build 20348) gives SYSTEM processes
  // a folder of their own; elsewhere it is missing and GetTempPathW serves.
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const TempPathFn get_temp_path = [] {
    TempPathFn found = nullptr;
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
      FARPROC proc = GetProcAddress(kernel, "GetTempPath2W");
      static_assert(sizeof found == sizeof proc);
      std::memcpy(&found, &proc, sizeof found);
    }
    return found != nullptr ? found : &GetTempPathW;
  }();
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = get_temp_path(MAX_PATH + 1, buffer);
  // Both return at most MAX_PATH + 1 characters, so the buffer always holds
  // the folder; 0 would mean no folder at all, which neither gives.
  return from_wide(std::wstring_view(buffer, length));
}

}  // namespace platform
