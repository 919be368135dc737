// The web view runtime lookup and the dialog about a missing runtime.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/backend.h"
#include "host/win/runtime.h"
#include "tests/win/win_support.h"

namespace {

// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER redirected to empty scratch keys,
// so that the test decides what the runtime's installer has recorded.
class RuntimeRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = L"Software\\CorlixMailWinTests\\runtime-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &machine_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &user_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(machine_);
    RegCloseKey(user_);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }

  static void record(HKEY root, const std::wstring& version) {
    HKEY client = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, host::win::kRuntimeClientKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &client,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(client, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                             static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(client);
  }

  std::wstring base_;
  HKEY machine_ = nullptr;
  HKEY user_ = nullptr;
};

TEST_F(RuntimeRecords, NothingRecordedMeansNoRuntime) {
  EXPECT_EQ(host::win::installed_runtime_version(), std::nullopt);
}

TEST_F(RuntimeRecords, APerUserInstallationCounts) {
  record(user_, L"120.0.2210.91");
  EXPECT_EQ(host::win::installed_runtime_version(), L"120.0.2210.91");
}

TEST_F(RuntimeRecords, APerMachineInstallationCounts) {
  record(machine_, L"121.0.2277.83");
  EXPECT_EQ(host::win::installed_runtime_version(), L"121.0.2277.83");
}

TEST_F(RuntimeRecords, WhatAnUninstallLeavesBehindIsNoRuntime) {
  for (const wchar_t* left : {L"", L"0.0.0.0"}) {
    record(user_, left);
    record(machine_, left);
    EXPECT_EQ(host::win::installed_runtime_version(), std::nullopt) << "pv = \"" << left << "\"";
  }
}

// The texts of a window and of every control in it.
std::wstring texts_of(HWND window) {
  std::wstring all;
  auto add = [](HWND w, LPARAM sink) -> BOOL {
    wchar_t text[2048];
    const int n = GetWindowTextW(w, text, 2048);
    reinterpret_cast<std::wstring*>(sink)->append(text, n).append(L"\n");
    return TRUE;
  };
  add(window, reinterpret_cast<LPARAM>(&all));
  EnumChildWindows(window, add, reinterpret_cast<LPARAM>(&all));
  return all;
}

// Needs a display (scripts/test-windows runs the tests under Xvfb).
TEST_F(RuntimeRecords, WithoutARuntimeTheStartShowsTheDialogAndFailsOnceItIsClosed) {
  std::atomic<bool> seen{false};
  std::wstring texts;
  std::thread closer([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      HWND dialog = FindWindowW(nullptr, L"Error");
      DWORD owner = 0;
      if (dialog != nullptr && GetWindowThreadProcessId(dialog, &owner) != 0 && owner == GetCurrentProcessId()) {
        texts = texts_of(dialog);
        seen = true;
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto backend = host::make_platform_backend();
  const platform::Status started = backend->initialize();
  closer.join();
  ASSERT_TRUE(seen) << "no dialog titled \"Error\" was shown";
  EXPECT_NE(texts.find(L"WebView2 runtime was not found"), std::wstring::npos) << wintest::narrow(texts);
  // The link's markup is the task dialog's; the plain message box, shown only
  // where the task dialog cannot be, spells the address out instead.
  EXPECT_NE(texts.find(L">Microsoft's download page</a>"), std::wstring::npos) << wintest::narrow(texts);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "the WebView2 runtime was not found");
}

TEST_F(RuntimeRecords, WithARuntimeTheStartFailsWithoutADialogBecauseThisBuildHasNoWebView) {
  record(user_, L"120.0.2210.91");
  const platform::Status started = host::make_platform_backend()->initialize();
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("has no web view"), std::string::npos) << started.error();
  EXPECT_NE(started.error().find("120.0.2210.91"), std::string::npos) << started.error();
  EXPECT_EQ(FindWindowW(nullptr, L"Error"), nullptr);
}

TEST(MissingRuntimeDialog, IsAnErrorWithALinkToTheDownloadPage) {
  const host::win::MissingRuntimeDialog dialog = host::win::missing_runtime_dialog();
  EXPECT_EQ(dialog.title, L"Error");
  EXPECT_EQ(dialog.icon, TD_ERROR_ICON);
  EXPECT_NE(dialog.flags & TDF_ENABLE_HYPERLINKS, 0) << "without it the link shows as markup";
  EXPECT_NE(dialog.main_instruction.find(L"WebView2 runtime was not found"), std::wstring::npos);
  EXPECT_NE(dialog.main_instruction.find(L"must be installed"), std::wstring::npos);
  const std::wstring link = std::wstring(L"<a href=\"") + host::win::kRuntimeDownloadUrl + L"\">";
  EXPECT_NE(dialog.content.find(link), std::wstring::npos);
  EXPECT_NE(dialog.content.find(L"</a>"), std::wstring::npos);
  EXPECT_NE(dialog.content.find(L"another user account only"), std::wstring::npos);
}

}  // namespace
