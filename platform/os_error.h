// The text an OS error reaches the user as: the system's own message for the
// code, trailing line breaks and blanks removed, then " (os error N)".
#pragma once

#include <string>

namespace platform {

// Message for an OS error code (errno on POSIX, a Win32 error code on Windows).
std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno / GetLastError()).
std::string last_os_error_text();

}  // namespace platform
