// The web view runtime lookup and the dialog about a missing runtime.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/backend.h"
#include "host/win/dialogs.h"
#include "host/win/runtime.h"
#include "tests/win/win_support.h"

namespace {

// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER redirected to empty scratch keys,
// so that the test decides what the runtime's installer has recorded.
class RuntimeRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = L"Software\\CorlixMailWinTests\\runtime-" + std::to_wstring(GetCurrentProcessId());
    // A run ended by its time limit leaves its keys, and process ids come again.
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    // Both scratch keys are created under the real HKEY_CURRENT_USER before either root is
    // overridden.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &machine_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &user_, nullptr),
              ERROR_SUCCESS);
    // HKEY_LOCAL_MACHINE is pointed at a key inside the user hive, so the test can write "machine"
    // records without administrator rights.
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
  }
  void TearDown() override {
    // Both overrides are lifted before the delete so that it reaches the real hive.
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
    // The size counts the terminating NUL: "120.0.2210.91" is 13 characters, so 14 × 2 = 28 bytes.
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
  // Each pass overwrites the same pv value under both roots, so neither root can carry a real
  // version into the check.
  for (const wchar_t* left : {L"", L"0.0.0.0"}) {
    record(user_, left);
    record(machine_, left);
    EXPECT_EQ(host::win::installed_runtime_version(), std::nullopt) << "pv = \"" << left << "\"";
  }
}

// Where the runtime's client state says its folder is; the client library
// lies under it as "EBWebView\\x64\\EmbeddedBrowserWebView.dll".
class RuntimeFolders : public RuntimeRecords {
 protected:
  static void record_folder(HKEY root, const std::wstring& folder) {
    HKEY state = nullptr;
    // KEY_WOW64_32KEY opens the 32-bit registry view of the client state key.
    ASSERT_EQ(RegCreateKeyExW(root, host::win::kRuntimeClientStateKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &state, nullptr),
              ERROR_SUCCESS);
    // The folder is stored in a value named EBWebView.
    ASSERT_EQ(RegSetValueExW(state, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(state);
  }
  // A runtime folder named `version`, with the client library in it or not.
  std::wstring runtime(const std::wstring& version, bool with_library = true) {
    // The folder is named after the version; the lookup is expected to judge the version from this
    // name.
    const auto folder = scratch_.path() / version;
    std::filesystem::create_directories(folder / "EBWebView" / "x64");
    // The library only has to exist; its two bytes are never loaded.
    if (with_library) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    return folder.wstring();
  }
  // The expected result is this backslash-joined path, compared as a string.
  static std::wstring library_in(const std::wstring& folder) {
    return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  }
  wintest::ScratchFolder scratch_;
};

TEST_F(RuntimeFolders, TheClientLibraryIsFoundInTheRecordedFolderPerUserFirst) {
  EXPECT_EQ(host::win::installed_client_library(), std::nullopt) << "nothing recorded";
  const std::wstring machine = runtime(L"120.0.2210.91");
  record_folder(machine_, machine);
  // With only a per-machine record, the machine's folder is found.
  EXPECT_EQ(host::win::installed_client_library(), library_in(machine));
  const std::wstring user = runtime(L"121.0.2277.83");
  record_folder(user_, user);
  // Once a per-user record is added, it wins over the machine record that is still there.
  EXPECT_EQ(host::win::installed_client_library(), library_in(user));
}

TEST_F(RuntimeFolders, AFolderTheLoaderWouldRefuseIsNoRuntime) {
  const struct {
    std::wstring folder;
    const char* why;
  } refused[] = {
      {runtime(L"86.0.615.9"), "older than 86.0.616.0"},
      {runtime(L"85.9.999.0"), "older than 86.0.616.0"},
      {runtime(L"120.0.2210"), "a version of three parts"},
      {runtime(L"Application"), "no version"},
      {runtime(L"120.0.2210.91", false), "no client library in it"},
  };
  // Each refused folder overwrites the single per-user value and no machine folder is recorded, so
  // each case is judged alone.
  for (const auto& folder : refused) {
    record_folder(user_, folder.folder);
    EXPECT_EQ(host::win::installed_client_library(), std::nullopt) << folder.why;
  }
  const std::wstring oldest = runtime(L"86.0.616.0");
  record_folder(user_, oldest);
  EXPECT_EQ(host::win::installed_client_library(), library_in(oldest)) << "the oldest accepted version";
}

// The texts of a window and of every control in it.
std::wstring texts_of(HWND window) {
  std::wstring all;
  // A lambda without captures converts to the plain callback pointer that EnumChildWindows needs;
  // the string travels through the LPARAM.
  auto add = [](HWND w, LPARAM sink) -> BOOL {
    wchar_t text[2048];
    // Text longer than the 2048-unit buffer is cut short; n is the number of units copied.
    const int n = GetWindowTextW(w, text, 2048);
    reinterpret_cast<std::wstring*>(sink)->append(text, n).append(L"\n");
    return TRUE;
  };
  // The window's own caption comes first, followed by each descendant control's text on a line of
  // its own.
  add(window, reinterpret_cast<LPARAM>(&all));
  EnumChildWindows(window, add, reinterpret_cast<LPARAM>(&all));
  return all;
}

// Needs a display (scripts/test-windows runs the tests under Xvfb).
TEST_F(RuntimeRecords, WithoutARuntimeTheStartShowsTheDialogAndFailsOnceItIsClosed) {
  // Atomic because the closer thread sets it and the test thread reads it after the join.
  std::atomic<bool> seen{false};
  std::wstring texts;
  // initialize blocks inside the dialog until it is closed, so a second thread must find and close
  // it.
  std::thread closer([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      HWND dialog = FindWindowW(nullptr, L"Error");
      DWORD owner = 0;
      // Only a window of this process counts, so an unrelated "Error" window elsewhere is ignored.
      if (dialog != nullptr && GetWindowThreadProcessId(dialog, &owner) != 0 && owner == GetCurrentProcessId()) {
        texts = texts_of(dialog);
        seen = true;
        // Posted, not sent, so this thread does not wait on the dialog's thread while it closes.
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const auto backend = host::make_platform_backend();
  const platform::Status started = backend->initialize();
  // Joined only after initialize has returned, which happens once the dialog is closed.
  closer.join();
  ASSERT_TRUE(seen) << "no dialog titled \"Error\" was shown";
  EXPECT_NE(texts.find(L"WebView2 runtime was not found"), std::wstring::npos) << wintest::narrow(texts);
  // The link's markup is the task dialog's; the plain message box, shown only
  // where the task dialog cannot be, spells the address out instead.
  EXPECT_NE(texts.find(L">Microsoft's download page</a>"), std::wstring::npos) << wintest::narrow(texts);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "the WebView2 runtime was not found");
}

TEST_F(RuntimeRecords, WithARuntimeTheStartGoesOnWithoutADialog) {
  record(user_, L"120.0.2210.91");
  const platform::Status started = host::make_platform_backend()->initialize();
  EXPECT_TRUE(started.ok()) << started.error();
  // No "Error" window may exist after a start that found a runtime.
  EXPECT_EQ(FindWindowW(nullptr, L"Error"), nullptr);
}

// Runs the window thread's messages until `done` holds or 30 s have passed.
template <class Done>
void serve_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  MSG message;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Presses the button labelled `label` in the dialog titled `title` of this
// process once it shows, and keeps the texts it showed.
std::thread press_when_shown(const std::wstring& title, const std::wstring& label, std::wstring& texts) {
  // Title and label are copied into the thread; texts is shared by reference and must outlive the
  // join.
  return std::thread([title, label, &texts] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      HWND dialog = FindWindowW(nullptr, title.c_str());
      DWORD owner = 0;
      if (dialog != nullptr && GetWindowThreadProcessId(dialog, &owner) != 0 && owner == GetCurrentProcessId()) {
        texts = texts_of(dialog);
        // Wanted carries the label in and the matching button out through the single LPARAM.
        struct Wanted {
          const std::wstring* label;
          HWND button;
        } wanted{&label, nullptr};
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM data) -> BOOL {
              auto* w = reinterpret_cast<Wanted*>(data);
              wchar_t text[256];
              const int n = GetWindowTextW(child, text, 256);
              if (std::wstring(text, n) == *w->label) w->button = child;
              // Returning FALSE stops the enumeration at the first control whose text matches
              // exactly.
              return w->button == nullptr;
            },
            reinterpret_cast<LPARAM>(&wanted));
        // If the button is not there yet, polling goes on until the 30 s limit.
        if (wanted.button != nullptr) {
          PostMessageW(wanted.button, BM_CLICK, 0, 0);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

// The page's ask and confirm dialogs: the call returns before the dialog
// shows, and the answer follows on the window thread with the button pressed.
TEST_F(RuntimeRecords, AQuestionIsAnsweredLaterWithTheButtonThePagePressed) {
  record(user_, L"120.0.2210.91");
  const auto backend = host::make_platform_backend();
  ASSERT_TRUE(backend->initialize().ok());
  // Both answers are checked in turn against the same backend.
  for (const bool accept : {true, false}) {
    host::MessageDialogOptions options;
    options.title = "Corlix question";
    options.message = "Install into the folder?";
    options.kind = host::MessageKind::warning;
    options.buttons = host::MessageButtons::ok_cancel;
    options.ok_label = "Install";
    options.cancel_label = "Not now";
    std::wstring texts;
    // The presser starts before the dialog is requested, so it is already polling when the dialog
    // appears.
    std::thread presser = press_when_shown(L"Corlix question", accept ? L"Install" : L"Not now", texts);
    std::optional<bool> answer;
    const DWORD caller = GetCurrentThreadId();
    DWORD answered_on = 0;
    backend->show_message_dialog("main", options, [&](bool yes) {
      answer = yes;
      answered_on = GetCurrentThreadId();
    });
    // No messages have been dispatched yet, so an answer here would mean the call waited for the
    // dialog.
    EXPECT_FALSE(answer.has_value()) << "answered before the dialog could show";
    serve_until([&] { return answer.has_value(); });
    presser.join();
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, accept);
    // The test thread ran initialize and is the window thread, so the answer must arrive on it.
    EXPECT_EQ(answered_on, caller);
    EXPECT_NE(texts.find(L"Install into the folder?"), std::wstring::npos) << wintest::narrow(texts);
  }
}

// Tasks from other threads (the host's worker) run on the window thread,
// in the order they were posted.
TEST_F(RuntimeRecords, TasksPostedFromAnyThreadRunOnTheWindowThreadInOrder) {
  record(user_, L"120.0.2210.91");
  const auto backend = host::make_platform_backend();
  ASSERT_TRUE(backend->initialize().ok());
  // initialize ran on this thread, which makes it the window thread.
  const DWORD window_thread = GetCurrentThreadId();
  std::vector<int> ran;
  std::vector<DWORD> threads;
  // The vectors are touched only by the tasks, and the tasks run only on the window thread, so the
  // worker never writes to them.
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      backend->post_to_window_thread([&ran, &threads, i] {
        ran.push_back(i);
        threads.push_back(GetCurrentThreadId());
      });
    }
  });
  // Joined first, so all 100 tasks are queued before any is dispatched.
  worker.join();
  serve_until([&] { return ran.size() == 100; });
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  for (const DWORD thread : threads) EXPECT_EQ(thread, window_thread);
}

// The opener hands a file to the shell, which starts it; a file that is not
// there is an error that names it.
TEST(Opener, TheShellOpensAFileAndAMissingOneIsAnError) {
  wintest::ScratchFolder scratch;
  const auto out = scratch.path() / "probe.out";
  // The probe started by the shell inherits this environment and writes its record to this file.
  wintest::ScopedEnv probe_out(L"CORLIX_PROBE_OUT", out.wstring());
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The probe executable is looked for next to the test executable.
  const auto probe = std::filesystem::path(std::wstring(self, length)).parent_path() / "win_probe.exe";
  const auto backend = host::make_platform_backend();
  const platform::Status opened = backend->open_with_default_program(wintest::narrow(probe.wstring()));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(wintest::wait_for_file(out, std::chrono::seconds(30))) << "the program did not start";
  const auto started = wintest::read_probe_record(out);
  ASSERT_TRUE(started);
  // The opener passes no arguments to the program it starts.
  EXPECT_TRUE(started->args.empty());

  const std::string missing = scratch.text() + "\\no such file.txt";
  const platform::Status refused = backend->open_with_default_program(missing);
  ASSERT_FALSE(refused.ok());
  // The error must contain the full missing path.
  EXPECT_NE(refused.error().find(missing), std::string::npos) << refused.error();
}

TEST(FilePickerFilters, ListTheExtensionsAsPatterns) {
  // An empty list means any file; extensions are joined with semicolons.
  EXPECT_EQ(host::win::filter_pattern({}), L"*.*");
  EXPECT_EQ(host::win::filter_pattern({"png"}), L"*.png");
  EXPECT_EQ(host::win::filter_pattern({"png", "jpg"}), L"*.png;*.jpg");
}

TEST(MissingRuntimeDialog, IsAnErrorWithALinkToTheDownloadPage) {
  const host::win::MissingRuntimeDialog dialog = host::win::missing_runtime_dialog();
  EXPECT_EQ(dialog.title, L"Error");
  EXPECT_EQ(dialog.icon, TD_ERROR_ICON);
  // The flag is checked because the content carries link markup.
  EXPECT_NE(dialog.flags & TDF_ENABLE_HYPERLINKS, 0) << "without it the link shows as markup";
  EXPECT_NE(dialog.main_instruction.find(L"WebView2 runtime was not found"), std::wstring::npos);
  EXPECT_NE(dialog.main_instruction.find(L"must be installed"), std::wstring::npos);
  // The link is built from the same URL constant the dialog uses.
  const std::wstring link = std::wstring(L"<a href=\"") + host::win::kRuntimeDownloadUrl + L"\">";
  EXPECT_NE(dialog.content.find(link), std::wstring::npos);
  EXPECT_NE(dialog.content.find(L"</a>"), std::wstring::npos);
  EXPECT_NE(dialog.content.find(L"another user account only"), std::wstring::npos);
}

}  // namespace
