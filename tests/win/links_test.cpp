// A confined folder on Windows: reparse points below it (symbolic links,
// junctions) are refused, never followed. Each test plants what this system
// lets it make: a junction or a symbolic link on Windows; under Wine, which
// makes neither, a Unix symbolic link to a folder, which Wine shows as a
// reparse point. Forms the system cannot show are skipped, and named.
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "tests/win/win_support.h"

namespace {

namespace fs = std::filesystem;

// The mount-point form of REPARSE_DATA_BUFFER, which MinGW's headers leave to
// the driver kit.
struct MountPointBuffer {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  wchar_t names[1024];
};

bool is_reparse_point(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool make_junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  MountPointBuffer buffer{};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  buffer.print_offset = static_cast<WORD>(buffer.substitute_length + sizeof(wchar_t));
  std::memcpy(buffer.names, substitute.c_str(), buffer.substitute_length);
  // Both names end in a NUL; the print name is empty.
  buffer.data_length = static_cast<WORD>(8 + buffer.substitute_length + 2 * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &buffer, 8 + buffer.data_length, nullptr, 0,
                                   &returned, nullptr);
  CloseHandle(h);
  if (!set) RemoveDirectoryW(link.c_str());
  return set && is_reparse_point(link);
}

// The Unix name of a Windows path, where Wine is what runs us.
std::optional<std::wstring> unix_name_of(const fs::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (proc == nullptr) return std::nullopt;  // not Wine
  UnixName unix_name = nullptr;
  static_assert(sizeof unix_name == sizeof proc);
  std::memcpy(&unix_name, &proc, sizeof unix_name);
  char* name = unix_name(path.c_str());
  if (name == nullptr) return std::nullopt;
  const std::wstring wide = wintest::wide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

// Runs a Unix program on Unix file names: Wine starts one when asked to, but
// gives no handle that tells when it has ended, so `done` is waited for
// instead (bounded).
bool run_unix(const wchar_t* program, const std::wstring& option, const std::vector<fs::path>& paths,
              const std::function<bool()>& done) {
  std::wstring command = std::wstring(program) + L" " + option;
  for (const fs::path& path : paths) {
    const std::optional<std::wstring> name = unix_name_of(path);
    if (!name) return false;
    command += L" \"" + *name + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW((L"Z:" + std::wstring(program)).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 300 && !done(); ++i) Sleep(100);
  return done();
}

bool is_there(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

enum class Planted { none, windows, unix_link };

// Plants a link to `target` at `link`: none when this system cannot make one
// of that kind that it shows as a reparse point.
Planted plant_link(const fs::path& link, const fs::path& target, bool to_folder) {
  if (to_folder && make_junction(link, target)) return Planted::windows;
  const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged where allowed
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && is_reparse_point(link)) return Planted::windows;
  // Wine shows Unix links to folders as reparse points, and no others.
  if (!to_folder) return Planted::none;
  const bool made = run_unix(L"/bin/ln", L"-s", {target, link}, [&] { return is_there(link); });
  if (made && is_reparse_point(link)) return Planted::unix_link;
  // A Unix link that Wine does not show as a reparse point goes again.
  if (made) run_unix(L"/bin/rm", L"-f", {link}, [&] { return !is_there(link); });
  return Planted::none;
}

// Wine cannot remove a Unix link to a folder itself.
void remove_link(const fs::path& link, Planted planted) {
  if (planted == Planted::unix_link) run_unix(L"/bin/rm", L"-f", {link}, [&] { return !is_there(link); });
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConfinedFolder, NothingIsWrittenThroughAReparsePointBelowIt) {
  wintest::ScratchFolder scratch;
  const fs::path root = scratch.path() / "root";
  const fs::path outside = scratch.path() / "outside";

  const struct {
    const char* what;
    const char* link;  // below the root
    const char* target;  // below outside
    bool to_folder;
    bool write_file;  // else a folder tree
    const char* relative;
  } cases[] = {
      {"a linked folder named like a folder", "bin", "", true, false, "bin"},
      {"a linked folder that files go into", "bin", "", true, true, "bin\\app.txt"},
      {"a linked folder on the way", "a", "", true, false, "a\\b\\c"},
      {"a linked folder deeper on the way", "a\\b", "", true, true, "a\\b\\c\\d.txt"},
      {"a linked folder named like a file", "victim.txt", "", true, true, "victim.txt"},
      {"a link named like a file", "victim.txt", "victim.txt", false, true, "victim.txt"},
      {"a dangling link named like a file", "made.txt", "made.txt", false, true, "made.txt"},
  };
  std::vector<std::string> skipped;
  int ran = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::create_directories((root / c.link).parent_path());
    fs::create_directories(outside);
    std::ofstream(outside / "victim.txt") << "keep me";
    const Planted planted = plant_link(root / c.link, outside / c.target, c.to_folder);
    if (planted == Planted::none) {
      skipped.push_back(c.what);
      continue;
    }
    ++ran;
    struct Unplant {
      fs::path link;
      Planted planted;
      ~Unplant() { remove_link(link, planted); }
    } unplant{root / c.link, planted};
    platform::Result<platform::ConfinedFolder> folder = platform::open_confined_folder(wintest::narrow(root.wstring()));
    ASSERT_TRUE(folder) << folder.error();
    platform::Status done;
    if (c.write_file) {
      platform::Result<platform::File> file = folder->create_for_writing(c.relative);
      if (file) {
        ASSERT_TRUE(file->write_all(std::vector<std::uint8_t>{'x'}));
        done = {};
      } else {
        done = platform::Err{file.error()};
      }
    } else {
      done = folder->create_folder_tree(c.relative);
    }
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), wintest::narrow((root / c.link).wstring()) +
                                " is a reparse point (a link, junction or mount point); nothing is written through it");
    EXPECT_EQ(read_file(outside / "victim.txt"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
  for (const std::string& what : skipped) std::cout << "not made on this system: " << what << "\n";
  if (ran == 0) GTEST_SKIP() << "this system makes no reparse points";
}

TEST(ConfinedFolder, MakesFoldersAndFilesBelowItWithTheSystemsTexts) {
  wintest::ScratchFolder scratch;
  const fs::path root = scratch.path() / "root";
  fs::create_directories(root);
  std::ofstream(root / "file.txt") << "a much longer old content";
  platform::Result<platform::ConfinedFolder> folder = platform::open_confined_folder(wintest::narrow(root.wstring()));
  ASSERT_TRUE(folder) << folder.error();

  ASSERT_TRUE(folder->create_folder_tree("a\\b/c"));
  ASSERT_TRUE(folder->create_folder_tree("a\\b/c")) << "an existing folder is no error";
  EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
  for (const char* name : {"file.txt", "a\\b\\new.txt"}) {
    platform::Result<platform::File> file = folder->create_for_writing(name);
    ASSERT_TRUE(file) << name << ": " << file.error();
    ASSERT_TRUE(file->write_all(std::vector<std::uint8_t>{'n', 'e', 'w'}));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(read_file(root / name), "new") << name;
  }

  const auto text_of = [](DWORD code) { return platform::os_error_text(static_cast<int>(code)); };
  const auto file_status = [&](const char* relative) -> platform::Status {
    platform::Result<platform::File> file = folder->create_for_writing(relative);
    if (!file) return platform::Err{file.error()};
    return {};
  };
  const struct {
    const char* what;
    platform::Status got;
    std::string error;
  } failures[] = {
      {"a folder where a file is", folder->create_folder_tree("file.txt"), text_of(ERROR_ALREADY_EXISTS)},
      {"a file where a folder is", file_status("a"), text_of(ERROR_ACCESS_DENIED)},
      {"a file in a missing folder", file_status("none\\x"), text_of(ERROR_FILE_NOT_FOUND)},
      {"a device name", file_status("a\\NUL"), wintest::narrow((root / "a" / "NUL").wstring()) +
                                                    " is not a plain file; nothing is written to it"},
      {"a path that climbs out", folder->create_folder_tree("a\\..\\..\\x"),
       "a\\..\\..\\x is not a path inside " + wintest::narrow(root.wstring())},
      {"a drive", folder->create_folder_tree("C:\\x"), "C:\\x is not a path inside " + wintest::narrow(root.wstring())},
  };
  for (const auto& f : failures) {
    ASSERT_FALSE(f.got.ok()) << f.what;
    EXPECT_EQ(f.got.error(), f.error) << f.what;
  }
}

}  // namespace
