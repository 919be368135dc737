// Programs named bare: where they are looked up, how their arguments arrive,
// and the command line rules they are passed by.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "src/commands.h"
#include "tests/win/win_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wintest::narrow;
using wintest::wide;

// GetSystemDirectoryW returns the number of characters it copied, not counting the NUL, and the
// string is built from exactly that many; a failure returns zero and gives an empty string.
std::wstring system_folder() {
  wchar_t buffer[MAX_PATH + 1];
  return std::wstring(buffer, GetSystemDirectoryW(buffer, MAX_PATH + 1));
}

// The probe is built beside the test program.
fs::path probe() {
  // The test program's own file; its folder is where win_probe.exe is expected, and later tests
  // treat that folder as the installer's own folder.
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / "win_probe.exe";
}

// Each case is quoted into one command line and split again by CommandLineToArgvW, and the result
// must equal the input. The cases include empty arguments, embedded quotes, runs of backslashes
// before a quote or at the end, a tab, a newline and non-ASCII text. The first element is always a
// plain "prog", because CommandLineToArgvW splits the first token by simpler rules than the rest.
TEST(CommandLineQuoting, RoundTripsThroughCommandLineToArgvW) {
  const std::vector<std::vector<std::string>> cases = {
      {"prog", "plain", "", "two words", "tab\there"},
      {"prog", "say \"hi\"", "\"", "\"\""},
      {"prog", "C:\\Program Files\\", "trailing\\\\", "a\\\\\"b", "\\\\server\\share\\"},
      {"prog", "back\\slash", "\\", "x\\\"", "line\nbreak"},
      {"prog", "Пользователь", "Corlix Mail.exe", "\xF0\x9F\x93\xA7 mail"},
  };
  for (const auto& argv : cases) {
    const std::wstring line = wide(platform::quote_windows_command_line(argv));
    int count = 0;
    wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(narrow(parsed[i]));
    // The block from CommandLineToArgvW has to be freed with LocalFree, so every argument is
    // copied into `back` before this.
    LocalFree(parsed);
    EXPECT_EQ(back, argv) << narrow(line);
  }
}

// SetUp points CORLIX_PROBE_OUT at record.bin, so any planted probe that runs leaves its record
// there, and a missing file proves that no probe started. TearDown restores the working folder,
// because several tests change it.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryW(MAX_PATH, old_cwd_);
    out_ = scratch_.path() / "record.bin";
    probe_env_.emplace(L"CORLIX_PROBE_OUT", out_.wstring());
  }
  void TearDown() override { SetCurrentDirectoryW(old_cwd_); }

  // Plants the probe under `name` in a folder of its own and returns the folder.
  fs::path plant(const std::string& folder, const std::string& name) {
    const fs::path dir = scratch_.path() / folder;
    fs::create_directories(dir);
    // Overwriting lets a folder and name be planted again without failing.
    fs::copy_file(probe(), dir / (name + ".exe"), fs::copy_options::overwrite_existing);
    return dir;
  }

  wintest::ScratchFolder scratch_;
  fs::path out_;
  std::optional<wintest::ScopedEnv> probe_env_;
  wchar_t old_cwd_[MAX_PATH] = {};
};

TEST_F(Programs, APathProgramGetsEveryArgumentWholeWithoutAConsole) {
  // PATH holds only this folder, so lookup can succeed only there.
  const fs::path dir = plant("on path", "corlix-probe");
  wintest::ScopedEnv path(L"PATH", dir.wstring());
  const std::vector<std::string> args = {"/IM", "Corlix Mail.exe", "/F", "", "say \"hi\" \\", "Почта"};
  const platform::Status ran = platform::run_to_end("corlix-probe", args);
  ASSERT_TRUE(ran.ok()) << ran.error();
  const auto record = wintest::read_probe_record(out_);
  ASSERT_TRUE(record);
  // The probe writes the program file it really runs from, so this shows which file was started,
  // not only which name was asked for.
  EXPECT_EQ(fs::path(record->program), dir / "corlix-probe.exe");
  std::vector<std::string> got;
  for (const auto& arg : record->args) got.push_back(narrow(arg));
  EXPECT_EQ(got, args);
}

TEST_F(Programs, ADetachedProgramRunsOnAlone) {
  const fs::path dir = plant("detached", "corlix-probe");
  wintest::ScopedEnv path(L"PATH", dir.wstring());
  const platform::Status started = platform::start_detached("corlix-probe", {"-Command", "a 'b' \"c\""});
  ASSERT_TRUE(started.ok()) << started.error();
  // start_detached returns without waiting, so the test waits up to 20 s for the probe's record.
  ASSERT_TRUE(wintest::wait_for_file(out_, 20s));
  const auto record = wintest::read_probe_record(out_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->args, (std::vector<std::wstring>{L"-Command", L"a 'b' \"c\""}));
}

TEST_F(Programs, TheCurrentFolderAndRelativePathEntriesAreNeverSearched) {
  // Seen from the working folder, "." and the relative "current" entry both name this folder, and
  // the third entry is empty.
  const fs::path here = plant("current", "corlix-probe");
  ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
  wintest::ScopedEnv path(L"PATH", L".;current;" + (scratch_.path() / "empty").wstring());
  EXPECT_EQ(platform::find_program("corlix-probe").error(), "program not found");
  EXPECT_EQ(platform::run_to_end("corlix-probe", {}).error(), "program not found");
  EXPECT_FALSE(fs::exists(out_));
}

// Every way PATH may spell a folder: as it is, in other letter case, with
// trailing separators, forward slashes, "." and ".." components, quoted, by
// its short name.
std::vector<std::wstring> spellings_of(const fs::path& folder) {
  const std::wstring f = folder.wstring();
  // Each spelling names the same folder, so a comparison that ignored case, separators or short
  // names would let one of them through.
  std::wstring upper = f, lower = f, forward = f;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  std::replace(forward.begin(), forward.end(), L'\\', L'/');
  std::vector<std::wstring> spellings = {
      f, upper, lower, f + L"\\", f + L"\\\\", forward, forward + L"/", f + L"\\.",
      f + L"\\.\\", f + L"\\..\\" + folder.filename().wstring(), L"\"" + f + L"\"",
  };
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(f.c_str(), short_name, MAX_PATH);
  // The short name is added only when GetShortPathNameW succeeds and the name fits the buffer.
  if (length > 0 && length < MAX_PATH) spellings.emplace_back(short_name, length);
  return spellings;
}

TEST_F(Programs, TheOwnAndTheCurrentFolderAreNeverSearchedHoweverPathListsThem) {
  const std::string name = "corlix-beside-probe";
  // The long folder name makes its short name differ from the long one where the system makes
  // short names.
  const fs::path here = plant("current folder with a long name", name);
  ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
  // The test program stands for the installer: its folder is the own folder.
  const fs::path own = probe().parent_path();
  const fs::path planted_own = own / (name + ".exe");
  fs::copy_file(probe(), planted_own, fs::copy_options::overwrite_existing);
  // The copy beside the test program is removed when the test ends, even when an assertion returns
  // early; an error while removing is ignored.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_planted{planted_own};
  const fs::path later = plant("listed after them", name);

  // The list starts with "." and ".\" and the working folder's bare name, which are relative
  // entries, and each spelling is appended as it is tested alone.
  std::wstring path = L".;.\\;" + here.filename().wstring();
  for (const fs::path& folder : {here, own}) {
    for (const std::wstring& spelling : spellings_of(folder)) {
      wintest::ScopedEnv only_this(L"PATH", spelling);
      const auto found = platform::find_program(name);
      EXPECT_FALSE(found.ok()) << narrow(spelling) << " was searched: " << (found.ok() ? found.value() : "");
      path += L";" + spelling;
    }
  }
  {
    wintest::ScopedEnv only_those(L"PATH", path);
    const platform::Status ran = platform::run_to_end(name, {});
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "program not found");
    EXPECT_FALSE(fs::exists(out_));
  }
  // The folders after them are still searched.
  wintest::ScopedEnv then_later(L"PATH", path + L";" + later.wstring());
  const auto found = platform::find_program(name);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(fs::path(wide(*found)), later / (name + ".exe"));
  ASSERT_TRUE(platform::run_to_end(name, {"ran"}).ok());
  const auto record = wintest::read_probe_record(out_);
  ASSERT_TRUE(record);
  EXPECT_EQ(fs::path(record->program), later / (name + ".exe"));
}

TEST_F(Programs, KillProcessStartsTheSystemsTaskkillNotOnePlantedInTheCurrentFolder) {
  const fs::path here = plant("current", "taskkill");
  ASSERT_TRUE(SetCurrentDirectoryW(here.c_str()));
  // The planted taskkill is first in PATH and also in the working folder, yet lookup must still
  // return the one in the system folder.
  wintest::ScopedEnv path(L"PATH", here.wstring() + L";.");

  const auto found = platform::find_program("taskkill");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(fs::path(wide(*found)), fs::path(system_folder()) / "taskkill.exe");
  // No such process: taskkill complains on its own output, which is dropped.
  const platform::Status killed = installer::kill_process("corlix-no-such-program.exe");
  // The status is ok even though no process of that name exists.
  EXPECT_TRUE(killed.ok()) << killed.error();
  EXPECT_FALSE(fs::exists(out_)) << "the planted taskkill ran";
}

TEST_F(Programs, WithoutPowershellCreateShortcutReportsProgramNotFound) {
  // Wine keeps powershell.exe below the system folder, found only through PATH.
  wintest::ScopedEnv path(L"PATH", (scratch_.path() / "empty").wstring());
  // This checks a precondition: if powershell were still found, the test below would not be about
  // a missing program.
  ASSERT_FALSE(platform::find_program("powershell").ok()) << "this system has powershell.exe in its own folders";
  const platform::Status made = installer::create_shortcut("C:\\Corlix Mail\\Corlix Mail.exe", "Corlix Mail");
  ASSERT_FALSE(made.ok());
  // The error text is a fixed prefix followed by the lookup's "program not found".
  EXPECT_EQ(made.error(), "Ошибка при запуске PowerShell: program not found");
}

TEST_F(Programs, ANulInAnArgumentIsRefusedBeforeAnythingStarts) {
  const fs::path dir = plant("with-nul", "corlix-probe");
  wintest::ScopedEnv path(L"PATH", dir.wstring());
  // The argument is three bytes with a NUL in the middle; it is refused with this text, and no
  // probe starts, as the missing record shows.
  EXPECT_EQ(platform::start_detached("corlix-probe", {std::string("a\0b", 3)}).error(),
            "nul byte found in provided data");
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
