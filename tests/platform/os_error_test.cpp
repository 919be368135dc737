/*
 * Pins the text of os_error_text: the system's message for an errno value, then " (os error N)".
 * Also checks that last_os_error_text reads errno.
 */
#include "platform/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OsErrorText, IsTheSystemMessageFollowedByTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

TEST(OsErrorText, UnknownCodesStillNameTheCode) {
  const std::string text = os_error_text(987654);
  EXPECT_TRUE(text.ends_with(" (os error 987654)")) << text;
  // find and rfind differ only when the number appears twice, once in the message and once in the
  // suffix.
  EXPECT_NE(text.find("987654"), text.rfind("987654")) << "the message names the code too: " << text;
}

TEST(OsErrorText, LastErrorReadsErrno) {
  errno = ENOTDIR;
  EXPECT_EQ(last_os_error_text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace platform
