#include <gtest/gtest.h>

#include <string>

#include "zip/zip.h"

namespace {

using namespace std::string_literals;

struct SafePathCase {
  std::string name;
  std::string expected;  // joined with "/"
};

class SafePath : public testing::TestWithParam<SafePathCase> {};

TEST_P(SafePath, KeepsOnlyPlainComponents) {
  const auto& c = GetParam();
  EXPECT_EQ(zipread::safe_relative_path(c.name, '/'), c.expected) << "name: " << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafePath,
    testing::Values(
        SafePathCase{"dir/file.txt", "dir/file.txt"},
        SafePathCase{"../notes.txt", "notes.txt"},
        SafePathCase{"a/../../b.txt", "a/b.txt"},
        SafePathCase{"a/./b/.", "a/b"},
        SafePathCase{".", ""},
        SafePathCase{"..", ""},
        SafePathCase{"", ""},
        SafePathCase{"...", "..."},
        SafePathCase{"a//b\\\\c", "a/b/c"},
        SafePathCase{"bin/", "bin"},
        SafePathCase{"bin\\", "bin"},
        SafePathCase{"/abs/path", "abs/path"},
        SafePathCase{"\\abs\\path", "abs/path"},
        SafePathCase{"D:\\x\\y.txt", "x/y.txt"},
        SafePathCase{"d:/x", "x"},
        SafePathCase{"C:rel.txt", "rel.txt"},
        SafePathCase{"C:", ""},
        // Only a letter makes a drive.
        SafePathCase{"1:/x", "1:/x"},
        SafePathCase{"\\\\server\\share\\x", "x"},
        SafePathCase{"//server/share/x/y", "x/y"},
        // Without a share there is no UNC prefix: just a root and a name.
        SafePathCase{"\\\\server", "server"},
        SafePathCase{"\\\\?\\C:\\x\\y", "x/y"},
        SafePathCase{"\\\\?\\UNC\\server\\share\\x", "x"},
        SafePathCase{"\\\\?\\Volume{1234}\\x", "x"},
        SafePathCase{"\\\\.\\COM1\\x", "x"},
        // The name ends at its first NUL.
        SafePathCase{"ok.txt\0/../../evil"s, "ok.txt"},
        SafePathCase{"\0abc"s, ""},
        SafePathCase{"\xc3\xbc\xc3\xb6/n\xc3\xa4me", "\xc3\xbc\xc3\xb6/n\xc3\xa4me"}));

TEST(SafePathSeparator, JoinsWithTheGivenSeparator) {
  EXPECT_EQ(zipread::safe_relative_path("a/b\\c", '\\'), "a\\b\\c");
  EXPECT_EQ(zipread::safe_relative_path("../a/b", '/'), "a/b");
}

}  // namespace
