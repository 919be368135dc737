// get_default_install_path, kill_process, enable_autostart and
// save_autorun_setting against scratch folders and a stand-in taskkill.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "src/commands.h"
#include "tests/support/fake_programs.h"

namespace installer {
namespace {

namespace stdfs = std::filesystem;
using testsupport::read_file;
using testsupport::RecordingProgram;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Per-user autostart key in the registry hive; the tests read the stored value back from here.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// XDG_DATA_HOME is used when set and absolute, otherwise HOME plus .local/share; with neither, or
// a relative XDG_DATA_HOME and an empty HOME, a fixed error text comes back. Example:
// XDG_DATA_HOME unset and HOME=/home/user give /home/user/.local/share followed by the product
// folder.
TEST(GetDefaultInstallPath, IsTheProductFolderInTheLocalDataFolder) {
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/user", "/home/user", "/data/user/Corlix Mail"},
      {std::nullopt, "/home/user", "/home/user/.local/share/Corlix Mail"},
      {std::nullopt, std::nullopt, "Не удалось получить local_data_dir"},
      {"relative", "", "Не удалось получить local_data_dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    auto path = get_default_install_path();
    // Folding path and error into one string lets a single expected column cover both outcomes.
    EXPECT_EQ(path ? *path : path.error(), c.expected);
  }
}

// --- kill_process ----------------------------------------------------------------

class KillProcessTest : public ::testing::Test {
 protected:
  std::string taskkill_path() const { return dir_ / "bin/taskkill"; }

  // The bin folder must exist before a test places taskkill in it.
  void SetUp() override { stdfs::create_directory(dir_ / "bin"); }

  TempDir dir_;
  // Declared after dir_, and members initialise in declaration order, so dir_ exists before PATH
  // is pointed at its bin folder.
  ScopedEnv path_{"PATH", dir_ / "bin"};
};

// Empty names, quotes, backslashes and non-ASCII text must each arrive as one argv element between
// /IM and /F, never split or re-quoted.
TEST_F(KillProcessTest, PassesTheNameAsOneArgumentBetweenImAndF) {
  for (const std::string name : {"Corlix Mail.exe", "", "with \"quotes\" and \\", "Почта.exe"}) {
    // A fresh recorder for each name, so args() reflects only this call.
    auto taskkill = RecordingProgram::create(taskkill_path());
    platform::Status status = kill_process(name);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(taskkill.args(), (std::vector<std::string>{"/IM", name, "/F"}));
  }
}

TEST_F(KillProcessTest, SucceedsWhateverTaskkillSaysOrReturns) {
  // 1 MiB to each stream, as a complaining taskkill might; a reader that
  // waits on one stream while the other fills would hang here.
  auto taskkill = RecordingProgram::create(taskkill_path(), 1 << 20, /*exit_code=*/128);
  // Runs on another thread so a stuck read fails the test after 60 seconds instead of hanging it.
  auto running = std::async(std::launch::async, [] { return kill_process("Corlix Mail.exe"); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Ending taskkill lets the blocked call return; otherwise the std::async future's destructor
    // would wait on it forever.
    taskkill.kill_run();
    FAIL() << "kill_process did not return while taskkill wrote to both streams";
  }
  platform::Status status = running.get();
  EXPECT_TRUE(status) << status.error();
  // Confirms the success came from a real run, not from skipping taskkill.
  EXPECT_TRUE(taskkill.ran());
}

TEST_F(KillProcessTest, NeverStartsATaskkillOfTheCurrentOrOwnFolder) {
  // One in the current folder, one below it (reachable through a relative
  // PATH entry) and one beside this executable.
  auto planted = RecordingProgram::create(dir_ / "taskkill");
  auto below = RecordingProgram::create(taskkill_path());
  // Linux-specific: resolves the running test binary to find its folder.
  const stdfs::path own = stdfs::canonical("/proc/self/exe").parent_path();
  auto beside = RecordingProgram::create((own / "taskkill").string());
  // Removes the file beside the test binary, outside the temp folder, even when an ASSERT returns
  // early.
  struct Cleanup {
    stdfs::path path;
    ~Cleanup() { stdfs::remove(path); }
  } cleanup{own / "taskkill"};
  // With the current folder at dir_, the empty, "." and "bin" entries resolve to the planted and
  // below copies.
  ScopedCwd cwd(dir_.path());
  for (const std::string& value :
       std::vector<std::string>{"", ".", "bin", "./bin", ":.:bin", own.string()}) {
    ScopedEnv path("PATH", value);
    platform::Status status = kill_process("Corlix Mail.exe");
    ASSERT_FALSE(status) << "PATH=" << value;
    EXPECT_EQ(status.error(), "program not found");
  }
  EXPECT_FALSE(planted.ran());
  EXPECT_FALSE(below.ran());
  EXPECT_FALSE(beside.ran());
}

// --- enable_autostart -------------------------------------------------------------

class EnableAutostartTest : public ::testing::Test {
 protected:
  std::string hive_file() const { return dir_ / "config/corlix-mail-setup/hkcu-registry"; }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
};

TEST_F(EnableAutostartTest, RefusesEmptyTextsBeforeOpeningAnything) {
  // The hive lacks the autostart key, so any attempt to open it would answer
  // with the code-2 text instead of the refusal.
  stdfs::create_directories(dir_ / "config/corlix-mail-setup");
  const std::string hive = "[]\n[Software]\n";
  testsupport::write_file(hive_file(), hive);
  for (const auto& [path, name] :
       {std::pair{"", "Corlix Mail"}, {"/x/Corlix Mail.exe", ""}, {"", ""}}) {
    platform::Status status = enable_autostart(path, name);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Application path and name must not be empty");
  }
  // Unchanged bytes show the refusal came before the hive was written.
  EXPECT_EQ(read_file(hive_file()), hive);
}

TEST_F(EnableAutostartTest, SetsTheValueAndReplacesItOnTheNextCall) {
  const std::string first = "/home/user/.local/share/Corlix Mail/Corlix Mail.exe";
  // Backslashes, quotes and a newline check that the stored value keeps arbitrary text.
  const std::string second = "C:\\Program Files\\\"Corlix\"\nMail.exe";
  // No hive file is written beforehand here, so the first call works from nothing.
  ASSERT_TRUE(enable_autostart(first, "Corlix Mail"));
  ASSERT_TRUE(enable_autostart(second, "Corlix Mail"));
  EXPECT_EQ(platform::read_user_string_value(kRun, "Corlix Mail"), second);
  const std::string text = read_file(hive_file()).value_or("");
  // The first value is gone, so the second call replaced it rather than adding another.
  EXPECT_EQ(text.find(first), std::string::npos) << text;
}

TEST_F(EnableAutostartTest, AMissingAutostartKeyIsRefusedAndNotCreated) {
  stdfs::create_directories(dir_ / "config/corlix-mail-setup");
  // Parents reach Windows but not CurrentVersion\Run; the open fails with code 2 and nothing is
  // created.
  const std::string hive =
      "[]\n[Software]\n[Software\\Microsoft]\n[Software\\Microsoft\\Windows]\n";
  testsupport::write_file(hive_file(), hive);
  platform::Status status = enable_autostart("/x/Corlix Mail.exe", "Corlix Mail");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(hive_file()), hive);
}

// --- save_autorun_setting ---------------------------------------------------------

class SaveAutorunSettingTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

const std::string kTrueFile = "{\n  \"autorun\": true\n}";
const std::string kFalseFile = "{\n  \"autorun\": false\n}";

TEST_F(SaveAutorunSettingTest, WritesTheExactBytes) {
  // Guards the expected literals: they contain no trailing newline.
  ASSERT_EQ(kTrueFile.size(), 21u);
  ASSERT_EQ(kFalseFile.size(), 22u);
  // With and without a trailing separator, in a folder chain that is not
  // there yet; then the other value over the first.
  const std::string folder = dir_ / "a/b/c";
  // With and without a trailing slash, the file lands at folder/settings.json.
  for (const std::string& path : {folder, folder + "/"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(save_autorun_setting(path, true));
    EXPECT_EQ(read_file(folder + "/settings.json"), kTrueFile);
    ASSERT_TRUE(save_autorun_setting(path, false));
    EXPECT_EQ(read_file(folder + "/settings.json"), kFalseFile);
  }
  // Only settings.json may remain, so no temporary or backup file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SaveAutorunSettingTest, TheEmptyPathMeansTheCurrentFolder) {
  ScopedCwd cwd(dir_.path());
  ASSERT_TRUE(save_autorun_setting("", true));
  EXPECT_EQ(read_file(dir_ / "settings.json"), kTrueFile);
}

// Each case stops at a different step: a plain file where the folder goes gives EEXIST, a path
// below a file gives ENOTDIR, and a folder named settings.json gives EISDIR when the file is
// created.
TEST_F(SaveAutorunSettingTest, FailuresNameTheirStep) {
  testsupport::write_file(dir_ / "plain-file", "x");
  stdfs::create_directories(dir_ / "taken/settings.json");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir_ / "plain-file", "Failed to create directory: " + platform::os_error_text(EEXIST)},
      {dir_ / "plain-file/below",
       "Failed to create directory: " + platform::os_error_text(ENOTDIR)},
      {dir_ / "taken", "Failed to create settings file: " + platform::os_error_text(EISDIR)},
  };
  for (const auto& c : cases) {
    platform::Status status = save_autorun_setting(c.path, true);
    ASSERT_FALSE(status) << c.path;
    EXPECT_EQ(status.error(), c.error);
  }
  // The existing plain file is left untouched by the failed call.
  EXPECT_EQ(read_file(dir_ / "plain-file"), "x");
}

}  // namespace
}  // namespace installer
