/*
 * Tests the user registry functions against a text hive file under the XDG configuration folder.
 * Each test points XDG_CONFIG_HOME at a fresh temporary folder. Keys are opened with
 * open_user_key_for_setting, written with set_string_value and read with read_user_string_value.
 * The tests also inspect the file: opening and reading never create it, and a write replaces it by
 * rename beside a lock file. Names and keys compare without case, damaged text is refused
 * untouched, and two processes writing at once lose no value.
 */
#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "tests/support/fake_programs.h"

namespace platform {
namespace {

namespace stdfs = std::filesystem;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Most tests write under this subkey; it exists from the start, so it opens before any file is
// there.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryTest : public ::testing::Test {
 protected:
  std::string hive_file() const { return dir_ / "config/corlix-mail-setup/hkcu-registry"; }

  // Writes hive text directly, making the folder first, to stand for a file left by another writer
  // or damaged by hand.
  void plant_hive(const std::string& text) const {
    stdfs::create_directories(stdfs::path(hive_file()).parent_path());
    testsupport::write_file(hive_file(), text);
  }

  // The names in the hive's folder, sorted.
  std::vector<std::string> hive_folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(stdfs::path(hive_file()).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Asserts each step; ASSERT in a helper returns only from the helper, which gtest allows in a
  // void function.
  static void set(std::string_view subkey, std::string_view name, std::string_view data) {
    auto key = open_user_key_for_setting(subkey);
    ASSERT_TRUE(key) << key.error();
    Status status = set_string_value(*key, name, data);
    ASSERT_TRUE(status) << status.error();
  }

  TempDir dir_;
  // Declared after dir_, because it is built from dir_'s path and members are built in declaration
  // order.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

// The default keys open however the subkey is cased, and opening alone leaves the hive file
// uncreated.
TEST_F(RegistryTest, TheStandardKeysExistFromTheStartWhateverTheCase) {
  for (const char* subkey :
       {kRun, "SOFTWARE\\microsoft\\WINDOWS\\currentversion\\rUN", "Software",
        "Software\\Microsoft", "Environment", "Control Panel", "control panel"}) {
    auto key = open_user_key_for_setting(subkey);
    EXPECT_TRUE(key) << subkey << ": " << key.error();
  }
  // Opening is no write.
  EXPECT_FALSE(stdfs::exists(hive_file()));
}

// Keys outside the default set, including ones below Run, fail with the errno 2 text and are not
// made on demand.
TEST_F(RegistryTest, AMissingKeyIsRefusedWithCode2AndNeverCreated) {
  const std::string not_found = os_error_text(2);
  EXPECT_EQ(not_found, "No such file or directory (os error 2)");
  for (const char* subkey :
       {"Software\\CorlixMail", "Nowhere", "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sub",
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorlixMail"}) {
    auto key = open_user_key_for_setting(subkey);
    ASSERT_FALSE(key) << subkey;
    EXPECT_EQ(key.error(), not_found);
  }
  EXPECT_FALSE(stdfs::exists(hive_file()));

  // A hive whose Run key is gone: opening it fails and does not bring it back.
  const std::string hive = "[]\n[Software]\n[Software\\Microsoft]\n";
  // This hive holds only the root, Software and its first child, so Run is missing and must stay
  // missing, byte for byte.
  plant_hive(hive);
  auto run = open_user_key_for_setting(kRun);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), not_found);
  EXPECT_EQ(read_file(hive_file()), hive);
}

// The cases hold text the format must escape or that mimics its syntax: quotes, backslashes, line
// breaks, controls, a key header, a comment marker and non-ASCII text.
TEST_F(RegistryTest, AnyTextRoundTripsThroughTheFile) {
  struct Case {
    std::string name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"Corlix Mail", "/home/user/.local/share/Corlix Mail/Corlix Mail.exe"},
      {"empty", ""},
      {"windows path", "C:\\Users\\user\\AppData\\Local\\Corlix Mail\\"},
      {"\"quoted\" name", "\"C:\\Program Files\\x.exe\" --flag"},
      {"line breaks", "one\ntwo\r\nthree\n"},
      {"controls", "tab\t bell\a esc\x1b del\x7f end"},
      {"looks like the file", "\"a\"=\"b\"\n[Software]\n; not a comment"},
      {"=", "\\x41 \\n \\"},
      {"Почта ‘Corlix’", "Пример 📬"},
  };
  for (const auto& c : cases) set(kRun, c.name, c.data);
  for (const auto& c : cases) {
    EXPECT_EQ(read_user_string_value(kRun, c.name), c.data) << c.name;
  }
  // Every value is one line, so nothing can spill into a key or value of its own.
  std::istringstream lines(read_file(hive_file()).value_or(""));
  int value_lines = 0;
  // Counts lines that start with a quote, the form a value line takes; key lines start with a
  // bracket.
  for (std::string line; std::getline(lines, line);) value_lines += line.rfind('"', 0) == 0;
  EXPECT_EQ(value_lines, static_cast<int>(cases.size()));
}

// The second write cases the key and the name differently yet lands on the same entry, so the file
// holds exactly one "=".
TEST_F(RegistryTest, SettingANameAgainReplacesItsOneValue) {
  set(kRun, "Corlix Mail", "/first/Corlix Mail.exe");
  set("software\\microsoft\\windows\\currentversion\\run", "CORLIX MAIL",
      "/second/Corlix Mail.exe");
  EXPECT_EQ(read_user_string_value(kRun, "Corlix Mail"), "/second/Corlix Mail.exe");
  const std::string text = read_file(hive_file()).value_or("");
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 1) << text;
  EXPECT_EQ(read_user_string_value(kRun, "Other"), std::nullopt);
  EXPECT_EQ(read_user_string_value("Software\\Missing", "Corlix Mail"), std::nullopt);

  // Case is folded beyond ASCII as well.
  set(kRun, "Почта", "/one");
  set(kRun, "ПОЧТА", "/two");
  EXPECT_EQ(read_user_string_value(kRun, "почта"), "/two");
}

TEST_F(RegistryTest, AWriteReplacesTheFileInsteadOfRewritingIt) {
  set(kRun, "a", "old");
  const std::string before = read_file(hive_file()).value();
  // A reader that holds the old file keeps seeing it whole: the new content
  // went into another file that took its name.
  std::ifstream old_reader(hive_file(), std::ios::binary);
  set(kRun, "a", "new");
  std::ostringstream seen;
  seen << old_reader.rdbuf();
  EXPECT_EQ(seen.str(), before);
  EXPECT_EQ(read_user_string_value(kRun, "a"), "new");
  // No half-made file is left beside it, only the writers' lock file.
  EXPECT_EQ(hive_folder_names(), (std::vector<std::string>{"hkcu-registry", "hkcu-registry.lock"}));
}

// Leftover temporary hives are never read as the hive, and the next write removes them. A file not
// named after the hive stays.
TEST_F(RegistryTest, LeftoversOfAnInterruptedWriteNeverConfuseAReaderAndGoWithTheNextWrite) {
  const std::string folder = stdfs::path(hive_file()).parent_path();
  stdfs::create_directories(folder);
  // What a write killed before its rename leaves: a whole or a cut-off hive
  // under a temporary name (an older build named them hkcu-registry.XXXXXX).
  const std::string leftover = std::string("[") + kRun + "]\n\"ghost\"=\"from a write that never finished\"\n";
  testsupport::write_file(folder + "/hkcu-registry.tmp-a1B2c3", leftover);
  testsupport::write_file(folder + "/hkcu-registry.tmp-x9Y8z7", leftover.substr(0, 20));
  testsupport::write_file(folder + "/hkcu-registry.Q4w5E6", leftover);
  testsupport::write_file(folder + "/unrelated.txt", "not ours to remove");

  // With no hive file, only the default keys exist, so ghost is absent although the leftovers hold
  // it.
  EXPECT_EQ(read_user_string_value(kRun, "ghost"), std::nullopt);
  EXPECT_TRUE(open_user_key_for_setting(kRun));
  EXPECT_FALSE(stdfs::exists(hive_file())) << "reading wrote nothing";
  set(kRun, "real", "value");
  EXPECT_EQ(read_user_string_value(kRun, "ghost"), std::nullopt);
  EXPECT_EQ(read_user_string_value(kRun, "real"), "value");
  EXPECT_EQ(hive_folder_names(), (std::vector<std::string>{"hkcu-registry", "hkcu-registry.lock", "unrelated.txt"}));
}

// Each read goes back to the file, so a replacement by rename or an in-place rewrite is seen at
// once. A later write builds on that newest content, which is why theirs is gone after mine is
// set.
TEST_F(RegistryTest, AChangeMadeByAnotherWriterIsSeen) {
  set(kRun, "mine", "1");
  ASSERT_EQ(read_user_string_value(kRun, "mine"), "1");
  // Replaced by another program (a new file renamed over ours) ...
  const std::string replaced = std::string("[]\n[") + kRun + "]\n\"theirs\"=\"2\"\n";
  testsupport::write_file(hive_file() + ".new", replaced);
  stdfs::rename(hive_file() + ".new", hive_file());
  EXPECT_EQ(read_user_string_value(kRun, "mine"), std::nullopt);
  EXPECT_EQ(read_user_string_value(kRun, "theirs"), "2");
  // ... or rewritten in place.
  plant_hive(std::string("[]\n[") + kRun + "]\n\"edited\"=\"3\"\n");
  EXPECT_EQ(read_user_string_value(kRun, "edited"), "3");
  set(kRun, "mine", "4");
  EXPECT_EQ(read_user_string_value(kRun, "edited"), "3");
  EXPECT_EQ(read_user_string_value(kRun, "theirs"), std::nullopt);
}

// Two processes that write at the same moment: each takes the lock for its
// read-change-replace, so neither replaces the file with a copy that lacks
// the other's newest values.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 300;
  set(kRun, "before", "the parent's own");  // the parent holds the hive in memory meanwhile
  // The pipe is a start signal. Children block in read until the parent closes the write end, so
  // both begin together after both are forked.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must close its own copy of the write end, or its read would never see end of file.
    if (pid == 0) {
      ::close(start[1]);
      char go;
      (void)!::read(start[0], &go, 1);  // returns once the parent closes its end
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        auto key = open_user_key_for_setting(kRun);
        const std::string name = "writer" + std::to_string(w) + "-" + std::to_string(i);
        // A failed open and a failed write count alike; the exit code carries the result to the
        // parent.
        failures += !key || !set_string_value(*key, name, name + " data");
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer reported a failure";
  }
  int lost = 0;
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "writer" + std::to_string(w) + "-" + std::to_string(i);
      // Each of the 600 names must hold its own data; a lost update shows as a mismatch.
      lost += read_user_string_value(kRun, name) != name + " data";
    }
  }
  EXPECT_EQ(lost, 0) << "of " << 2 * kEach;
  EXPECT_EQ(read_user_string_value(kRun, "before"), "the parent's own");
  EXPECT_EQ(hive_folder_names(), (std::vector<std::string>{"hkcu-registry", "hkcu-registry.lock"}));
}

// Each sample breaks the format one way: an unclosed quote, a value before any key, an unknown
// escape, or an unclosed key header. Opening must fail and leave the bytes as planted.
TEST_F(RegistryTest, ADamagedFileIsRefusedAndLeftAsItIs) {
  for (const std::string damaged :
       {"[Software]\n\"a\"=\"unterminated\n", "\"value before any key\"=\"x\"\n",
        "[Software]\n\"a\"=\"bad escape \\q\"\n", "[Software\n"}) {
    plant_hive(damaged);
    auto key = open_user_key_for_setting("Software");
    EXPECT_FALSE(key) << damaged;
    EXPECT_EQ(read_file(hive_file()), damaged);
  }
}

// An absolute XDG_CONFIG_HOME, with or without a trailing slash, holds the hive. An empty or
// relative one falls back to .config under HOME. Without an absolute HOME, opening fails with the
// errno 2 text.
TEST(RegistryLocation, FollowsTheXdgConfigurationFolder) {
  TempDir dir;
  const std::string home = dir / "home";
  const std::string xdg = dir / "xdg";
  struct Case {
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::optional<std::string> expected_file;  // nothing: no hive can be had
  };
  const Case cases[] = {
      {xdg, home, xdg + "/corlix-mail-setup/hkcu-registry"},
      {xdg + "/", home, xdg + "/corlix-mail-setup/hkcu-registry"},
      {"relative/xdg", home, home + "/.config/corlix-mail-setup/hkcu-registry"},
      {"", home, home + "/.config/corlix-mail-setup/hkcu-registry"},
      {std::nullopt, home, home + "/.config/corlix-mail-setup/hkcu-registry"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "relative/home", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_config_home.value_or("(unset)") + " / " + c.home.value_or("(unset)"));
    ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home_env("HOME", c.home);
    auto key = open_user_key_for_setting(kRun);
    if (!c.expected_file) {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), os_error_text(2));
      continue;
    }
    ASSERT_TRUE(key) << key.error();
    Status status = set_string_value(*key, "where", *c.expected_file);
    ASSERT_TRUE(status) << status.error();
    auto text = read_file(*c.expected_file);
    ASSERT_TRUE(text);
    // Finding the Run header confirms the value went to this exact file.
    EXPECT_NE(text->find("[Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n"),
              std::string::npos);
    // Removed so that no case sees a file written by an earlier one.
    stdfs::remove(*c.expected_file);
  }
}

}  // namespace
}  // namespace platform
