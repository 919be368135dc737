#include <windows.h>

#include <string>

#include "platform/os_error.h"
#include "platform/utf.h"

namespace platform {

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // Language 0: the system picks, as it does for its own dialogs.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string message;
  if (length > 0 && buffer != nullptr) {
    message.assign(reinterpret_cast<const char16_t*>(buffer), length);
  }
  if (buffer != nullptr) LocalFree(buffer);
  // The table's messages end in ".\r\n"; the text is shown on one line.
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' ||
                              message.back() == u' ' || message.back() == u'\t')) {
    message.pop_back();
  }
  std::string text = message.empty() ? "Unknown error " + std::to_string(code) : utf16_to_utf8(message);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(GetLastError())); }

}  // namespace platform
