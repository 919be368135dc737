#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {
namespace {

// glibc offers the GNU strerror_r (returns the message, which may or may not be
// our buffer) unless the XSI one is asked for (returns 0 and fills the buffer).
// Overloading on the return type picks whichever the C library declared.
[[maybe_unused]] const char* message_from(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* message_from(int xsi_result, const char* buffer) {
  return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = message_from(strerror_r(code, buffer, sizeof buffer), buffer);
  std::string text = message != nullptr ? message : "Unknown error " + std::to_string(code);
  // Messages of some systems end in a line break; the text is shown on one line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace platform
