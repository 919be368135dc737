// The autostart value in the real registry. HKEY_CURRENT_USER is redirected
// to a scratch key for each test, so the tests see an empty hive and leave the
// user's own values alone.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "src/commands.h"
#include "tests/win/win_support.h"

namespace {

using wintest::wide;

// The path is relative: the code under test reaches it through the overridden HKEY_CURRENT_USER,
// and the helpers below open it under scratch_ directly, so both land on the same key.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Each test starts with the scratch key as an empty HKEY_CURRENT_USER; SetUp must finish before
// any code under test touches the registry.
class UserHive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from sharing one scratch key.
    scratch_name_ = L"Software\\CorlixMailWinTests\\" + std::to_wstring(GetCurrentProcessId());
    // Created while HKEY_CURRENT_USER still means the real hive, so the scratch key sits inside
    // the user's own hive.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, scratch_name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &scratch_, nullptr),
              ERROR_SUCCESS);
    // From here on, every HKEY_CURRENT_USER access in this process, including the installer's,
    // resolves under scratch_.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
  }
  void TearDown() override {
    // The override is lifted first so that the delete below names the real hive; while overridden,
    // the same path would be looked up inside the scratch key itself.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    // The handle is closed before the tree is deleted.
    RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_name_.c_str());
  }

  // Creates the whole Run path, parents included, under the scratch key; the test for a missing
  // key leaves this out.
  void make_run_key() {
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExW(scratch_, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(run);
  }

  // The value's type and its bytes as stored, read past our own layer.
  std::pair<DWORD, std::wstring> raw_value(const std::wstring& name) {
    HKEY run = nullptr;
    EXPECT_EQ(RegOpenKeyExW(scratch_, kRunKey, 0, KEY_QUERY_VALUE, &run), ERROR_SUCCESS);
    DWORD type = 0, bytes = 0;
    // A first query with no buffer only reports the type and the stored size in bytes, terminating
    // NUL included if one was stored.
    EXPECT_EQ(RegQueryValueExW(run, name.c_str(), nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    // The buffer is sized from the stored bytes, so a stored NUL comes back as a character of its
    // own rather than being dropped.
    std::wstring data(bytes / sizeof(wchar_t), L'\0');
    // An odd byte count would leave half a UTF-16 unit outside the string.
    EXPECT_EQ(bytes % sizeof(wchar_t), 0u);
    EXPECT_EQ(RegQueryValueExW(run, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes),
              ERROR_SUCCESS);
    RegCloseKey(run);
    return {type, data};
  }

  // Any failure to open, not just a missing key, counts as absent.
  bool key_exists(const wchar_t* subkey) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(scratch_, subkey, 0, KEY_READ, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }

  std::wstring scratch_name_;
  HKEY scratch_ = nullptr;
};

TEST_F(UserHive, AutostartStoresThePathAsRegSzWithOneTerminatingNul) {
  make_run_key();
  // Blanks, Cyrillic and a character outside the BMP (a surrogate pair in UTF-16).
  const std::string path = "C:\\Users\\Пользователь\\AppData\\Local\\Corlix Mail\\Corlix Mail.exe \xF0\x9F\x93\xA7";
  // An earlier value is written first, so the second call must replace an existing value rather
  // than create one.
  ASSERT_TRUE(installer::enable_autostart("C:\\old.exe", "Corlix Mail").ok());
  const platform::Status written = installer::enable_autostart(path, "Corlix Mail");
  ASSERT_TRUE(written.ok()) << written.error();

  // Read with the raw Win32 calls rather than through the platform layer, to see exactly what was
  // stored.
  const auto [type, data] = raw_value(L"Corlix Mail");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // A path of N UTF-16 units must be stored as N + 1 units; a missing or doubled terminator fails
  // here.
  EXPECT_EQ(data, wide(path) + L'\0') << "the data is the path unchanged and one NUL, nothing more";
  // The value is read back under an all-lowercase name.
  EXPECT_EQ(platform::read_user_string_value("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "corlix mail"),
            path)
      << "value names compare without regard to case";
}

// No make_run_key here, so the scratch hive has no Software key at all.
TEST_F(UserHive, AMissingAutostartKeyFailsWithCode2AndIsNotCreated) {
  const platform::Status result = installer::enable_autostart("C:\\app.exe", "Corlix Mail");
  ASSERT_FALSE(result.ok());
  const std::string& text = result.error();
  // Code 2 is ERROR_FILE_NOT_FOUND, the code checked in full below.
  const std::string suffix = " (os error 2)";
  ASSERT_TRUE(text.ends_with(suffix)) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_FALSE(message.empty());
  // System messages end in CR LF; these must be trimmed off before the code is appended.
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(message.back(), ' ') << text;
  // The whole error equals the shared formatter's text for that code.
  EXPECT_EQ(text, platform::os_error_text(ERROR_FILE_NOT_FOUND));

  // The failure must come from opening the key, not from creating it.
  EXPECT_FALSE(key_exists(kRunKey));
  EXPECT_FALSE(key_exists(L"Software")) << "not even the parents are made";
}

TEST(OsErrorText, IsTheSystemMessageTrimmedThenTheCode) {
  // A message with an insert (%1) is taken as it stands, not expanded.
  for (const int code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_BAD_EXE_FORMAT, ERROR_SHARING_VIOLATION}) {
    const std::string text = platform::os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(suffix)) << text;
    const std::string message = text.substr(0, text.size() - suffix.size());
    EXPECT_FALSE(message.empty()) << code;
    // find_last_of finds any CR or LF anywhere in the text, so npos means neither occurs.
    EXPECT_EQ(message.find_last_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
  }
  // last_os_error_text takes its code from the thread's last error, set here by hand.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::last_os_error_text(), platform::os_error_text(ERROR_ACCESS_DENIED));
  // The code is printed in decimal: 0x3fffffff becomes 1073741823.
  EXPECT_TRUE(platform::os_error_text(0x3fffffff).ends_with(" (os error 1073741823)"));
}

}  // namespace
