/*
 * Table-driven checks of the pure path helpers, each run under an explicit PathStyle so that
 * Windows rules are tested on any host. The helpers covered are join_path, is_absolute_path,
 * parent_path and relative_components. The rows fix which separators count for each style and
 * which prefixes (drive, share, verbatim) a parent keeps. They also fix which relative paths are
 * refused. Each failure names the style and the input.
 */
#include "platform/path.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr PathStyle kWin = PathStyle::windows;
constexpr PathStyle kPosix = PathStyle::posix;

struct JoinCase {
  PathStyle style;
  const char* folder;
  const char* part;
  const char* joined;
};

// A separator is added unless the folder is empty or already ends in a separator valid for its
// style. On Windows it is also skipped after a bare drive such as C:, which gives a drive-relative
// path. For example, "C:a" + "b" gives "C:a\b", because C:a names a folder on that drive.
TEST(JoinPath, AddsOneSeparatorOnlyWhereTheFolderNeedsIt) {
  const JoinCase cases[] = {
      {kWin, "C:\\Users\\me", "Corlix Mail", "C:\\Users\\me\\Corlix Mail"},
      {kWin, "C:\\Users\\me\\", "app-5.zip", "C:\\Users\\me\\app-5.zip"},
      {kWin, "C:\\Users\\me/", "app-5.zip", "C:\\Users\\me/app-5.zip"},
      {kWin, "C:\\", "Corlix Mail", "C:\\Corlix Mail"},
      {kWin, "C:", "Corlix Mail", "C:Corlix Mail"},  // drive-relative, as the system means it
      {kWin, "d:", "x", "d:x"},
      {kWin, "", "Corlix Mail", "Corlix Mail"},
      {kWin, "C:a", "b", "C:a\\b"},  // a drive with a relative path is no bare drive
      {kWin, "\\\\server\\share", "x", "\\\\server\\share\\x"},
      {kWin, "folder", "", "folder\\"},
      {kPosix, "/home/me", "Corlix Mail", "/home/me/Corlix Mail"},
      {kPosix, "/home/me/", "x", "/home/me/x"},
      {kPosix, "/home/me\\", "x", "/home/me\\x"},
      {kPosix, "/", "tmp", "/tmp"},
      {kPosix, "", "x", "x"},
      {kPosix, "C:", "x", "C:/x"},  // a plain name on POSIX
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.part, c.style), c.joined)
        << (c.style == kWin ? "windows " : "posix ") << '"' << c.folder << "\" + \"" << c.part << '"';
  }
}

// On Windows a drive letter counts only when a separator follows it, and a lone leading backslash
// is still relative to the current drive. On POSIX a backslash after a drive letter is just part
// of a name.
TEST(IsAbsolutePath, NeedsARootedDriveOrAShareOnWindowsAndASlashOnPosix) {
  const struct {
    PathStyle style;
    const char* path;
    bool absolute;
  } cases[] = {
      {kWin, "C:\\Users\\me", true},  {kWin, "d:/x", true},          {kWin, "\\\\server\\share", true},
      {kWin, "\\\\?\\C:\\x", true},    {kWin, "C:", false},            {kWin, "C:x", false},
      {kWin, "\\x", false},             {kWin, "x\\y", false},          {kWin, "", false},
      {kPosix, "/home/me", true},     {kPosix, "home/me", false},     {kPosix, "C:\\x", false},
      {kPosix, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_absolute_path(c.path, c.style), c.absolute)
        << (c.style == kWin ? "windows " : "posix ") << '"' << c.path << '"';
  }
}

struct ParentCase {
  PathStyle style;
  const char* path;
  std::optional<std::string> parent;
};

TEST(ParentPath, DropsTheLastComponentAndKeepsPrefixAndRoot) {
  // none means there is no parent to take, as for a root, a bare drive, a bare share or an empty
  // path. An empty string means a bare name whose parent is the current folder.
  const std::optional<std::string> none;
  const ParentCase cases[] = {
      // POSIX
      {kPosix, "/a/b/c", "/a/b"},
      {kPosix, "/a", "/"},
      {kPosix, "/", none},
      {kPosix, "", none},
      {kPosix, "a", ""},  // a bare name: an empty parent, nothing to create
      {kPosix, "a/b", "a"},
      {kPosix, "a/b/", "a"},
      {kPosix, "a//b", "a"},
      {kPosix, "a/b/.", "a"},
      {kPosix, "a/./b", "a"},
      {kPosix, "a/..", "a"},
      {kPosix, "./a", "."},
      {kPosix, ".", ""},
      {kPosix, "//a", "/"},
      {kPosix, "a\\b", ""},  // a backslash is part of the name on POSIX
      // Windows
      {kWin, "C:\\Users\\me\\Corlix Mail", "C:\\Users\\me"},
      {kWin, "C:\\a", "C:\\"},
      {kWin, "C:/a", "C:/"},
      {kWin, "C:\\", none},
      {kWin, "C:", none},
      {kWin, "C:a", "C:"},
      {kWin, "C:\\a\\b\\", "C:\\a"},
      {kWin, "C:\\a/b", "C:\\a"},
      {kWin, "a\\b", "a"},
      {kWin, "a", ""},
      {kWin, "\\a", "\\"},
      {kWin, "\\", none},
      {kWin, "\\\\server\\share\\a\\b", "\\\\server\\share\\a"},
      {kWin, "\\\\server\\share\\a", "\\\\server\\share\\"},
      {kWin, "\\\\server\\share", none},
      {kWin, "\\\\server\\share\\", none},
      {kWin, "//server/share/a", "//server/share/"},
      {kWin, "\\\\?\\C:\\a\\b", "\\\\?\\C:\\a"},
      {kWin, "\\\\?\\C:\\a", "\\\\?\\C:\\"},
      {kWin, "\\\\?\\C:\\", none},
      {kWin, "\\\\?\\C:\\a/b", "\\\\?\\C:\\"},  // verbatim paths take only "\" as a separator
      {kWin, "\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\share\\"},
      {kWin, "\\\\.\\COM1\\a", "\\\\.\\COM1\\"},
  };
  for (const ParentCase& c : cases) {
    EXPECT_EQ(parent_path(c.path, c.style), c.parent)
        << (c.style == kWin ? "windows " : "posix ") << '"' << c.path << '"';
  }
}

// A path is split into its names, with empty and "." parts dropped. Any ".." part, a rooted path,
// a drive path or a share path gives nullopt. So accepted parts can only name something below the
// folder.
TEST(RelativeComponents, SplitsAPathInsideAFolderAndRefusesOneThatLeadsElsewhere) {
  using Parts = std::vector<std::string>;
  const struct {
    PathStyle style;
    const char* relative;
    std::optional<Parts> components;
  } cases[] = {
      {kPosix, "", Parts{}},
      {kPosix, "a", Parts{"a"}},
      {kPosix, "a/b/c.txt", Parts{"a", "b", "c.txt"}},
      {kPosix, "a//./b/", Parts{"a", "b"}},
      {kPosix, "a\\b", Parts{"a\\b"}},  // only "/" separates on POSIX
      {kPosix, "..", std::nullopt},
      {kPosix, "a/../../b", std::nullopt},
      {kPosix, "/etc/passwd", std::nullopt},
      {kWin, "a\\b/c", Parts{"a", "b", "c"}},
      {kWin, "a\\..\\b", std::nullopt},
      {kWin, "\\x", std::nullopt},
      {kWin, "C:x", std::nullopt},
      {kWin, "C:\\x", std::nullopt},
      {kWin, "\\\\server\\share\\x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_components(c.relative, c.style), c.components) << c.relative;
}

}  // namespace
}  // namespace platform
