/*
 * Checks how entry names become relative output paths, and which names cannot be files on Windows.
 * safe_relative_path is expected to drop roots, drive letters, UNC and device prefixes, and "."
 * and ".." components. It should also drop empty components, cut the name at its first NUL, and
 * join what remains with the requested separator. windows_name_fault returns one fixed message for
 * each kind of fault, or an empty string. The last test links both to opening an entry, where only
 * the Windows build refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/zip/reader_helpers.h"
#include "zip/names.h"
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
  // Every case here joins with '/', so the expected text uses '/' whatever the input used.
  EXPECT_EQ(zipread::safe_relative_path(c.name, '/'), c.expected) << "name: " << c.name;
}

// ".." is dropped rather than resolved, so "a/../../b.txt" keeps "a" and gives "a/b.txt". Both
// slash kinds split components, a run of them counts as one, and "..." is an ordinary name.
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
  // Input with both slash kinds is split the same way, and the output uses only the separator
  // passed in.
  EXPECT_EQ(zipread::safe_relative_path("a/b\\c", '\\'), "a\\b\\c");
  EXPECT_EQ(zipread::safe_relative_path("../a/b", '/'), "a/b");
}

struct WindowsNameCase {
  std::string name;
  std::string fault;  // empty: a plain file name on Windows too
};

class WindowsName : public testing::TestWithParam<WindowsNameCase> {};

// These three texts are compared exactly. An entry opened on Windows fails with "invalid Zip
// archive: " followed by one of them.
const std::string kDevice = "Entry name holds a Windows device name";
const std::string kColon = "Entry name holds a \":\"";
const std::string kTrailing = "Entry name holds a component that ends in \".\" or \" \"";

TEST_P(WindowsName, NamesThatAreNoFileOnWindows) {
  const auto& c = GetParam();
  EXPECT_EQ(zipread::windows_name_fault(c.name), c.fault) << "name: " << c.name;
}

// A device name is caught in any component, in any case, and with anything after its first dot, as
// "Aux.tar.gz/x" and "CON .txt" show. COM and LPT need one digit from 1 up, so COM1 and lpt9 match
// while COM0 and COM10 do not.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsName,
    testing::Values(WindowsNameCase{"dir/file.txt", ""}, WindowsNameCase{"CON", kDevice},
                    WindowsNameCase{"a/con.txt", kDevice}, WindowsNameCase{"Aux.tar.gz/x", kDevice},
                    WindowsNameCase{"nUl", kDevice}, WindowsNameCase{"prn/", kDevice},
                    WindowsNameCase{"COM1", kDevice}, WindowsNameCase{"lpt9.log", kDevice},
                    WindowsNameCase{"CON .txt", kDevice}, WindowsNameCase{"COM0", ""},
                    WindowsNameCase{"COM10", ""}, WindowsNameCase{"LPT", ""}, WindowsNameCase{"CONSOLE", ""},
                    WindowsNameCase{"icon.png", ""}, WindowsNameCase{"a/file.txt:stream", kColon},
                    WindowsNameCase{"ab:c/d", kColon}, WindowsNameCase{"name.", kTrailing},
                    WindowsNameCase{"dir /x", kTrailing}, WindowsNameCase{".../x", kTrailing},
                    // Drive prefixes, "." and ".." are dropped before, as for the output path.
                    WindowsNameCase{"C:\\x\\y.txt", ""}, WindowsNameCase{"../a/./b", ""}));

// The build for Windows refuses such an entry before anything of it is
// written; elsewhere it is extracted under its name.
TEST(WindowsNameEntry, RefusedOnWindowsOnly) {
  for (const char* name : {"dir/CON", "aux.txt", "file.txt:stream", "end."}) {
    // Each name holds one kind of fault: a device name, a device name with an extension, a colon,
    // or a trailing dot.
    const ziptest::Bytes zip = ziptest::write_zip({.entries = {{.name = name, .content = ziptest::bytes_of("data")}}});
    auto archive = ziptest::open_bytes(zip);
    ASSERT_TRUE(archive) << archive.error();
    auto entry = zipread::open_zip_entry(*archive, 0);
#if defined(_WIN32)
    ASSERT_FALSE(entry) << name;
    EXPECT_EQ(entry.error(), "invalid Zip archive: " + std::string(zipread::windows_name_fault(name))) << name;
#else
    ASSERT_TRUE(entry) << entry.error();
    // Elsewhere the safe path is the name itself, because none of these names has a component that
    // safe_relative_path would drop.
    EXPECT_EQ(zipread::zip_entry_safe_path(*entry), name);
#endif
  }
}

}  // namespace
