// Starting programs named bare on Windows: the program file is looked up in
// the system folder, the Windows folder and the PATH folders only (never
// beside the installer, never in the current folder, which CreateProcessW
// would otherwise search, not even where PATH lists one of them), and started
// by its full path with no console.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/win_text.h"

namespace platform {
namespace {

constexpr const char* kProgramNotFound = "program not found";
constexpr const char* kNulByte = "nul byte found in provided data";

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return h_; }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The system folder or the Windows folder; empty if the system gives none.
std::wstring system_folder(bool windows) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = windows ? GetWindowsDirectoryW(buffer, MAX_PATH + 1) : GetSystemDirectoryW(buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(buffer, length);
}

// Only an absolute folder ("C:\..." or "\\server\...") is searched: a relative
// PATH entry would name a folder below the current one.
bool is_absolute(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) return true;
  return folder.size() >= 2 && (folder[0] == L'\\' || folder[0] == L'/') && (folder[1] == L'\\' || folder[1] == L'/');
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring in_folder(std::wstring folder, const std::wstring& file) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + file;
}

std::vector<std::wstring> path_folders() {
  std::vector<std::wstring> folders;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return folders;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(L"PATH", value.data(), size));
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    std::wstring folder = value.substr(start, end - start);
    // A PATH entry may be quoted to hold a semicolon-free folder with blanks.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (is_absolute(folder)) folders.push_back(std::move(folder));
    start = end + 1;
  }
  return folders;
}

// A folder's full path (".", ".." and "/" resolved against the current
// folder) without trailing separators, so that two spellings of one folder
// compare equal; the root of a drive keeps its one separator.
std::wstring normalised_folder(const std::wstring& folder) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      full = folder;
      break;
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  while (full.size() > 1 && full.back() == L'\\' && !(full.size() == 3 && full[1] == L':')) full.pop_back();
  return full;
}

// The volume and file index of a folder, which tell one folder from another
// whatever names it goes by (short names, links); nothing if it cannot be opened.
struct FolderId {
  DWORD volume;
  DWORD high;
  DWORD low;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> folder_id(const std::wstring& folder) {
  UniqueHandle h(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h.get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// A folder that the lookup must never search, known by its name and its identity.
struct Excluded {
  std::wstring name;
  std::optional<FolderId> id;
};

Excluded excluded(const std::wstring& folder) { return {normalised_folder(folder), folder_id(folder)}; }

// The installer's own folder and the current folder.
std::vector<Excluded> never_searched() {
  std::vector<Excluded> folders;
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) break;
    if (length < self.size()) {
      self.resize(length);
      const std::size_t slash = self.find_last_of(L"\\/");
      if (slash != std::wstring::npos) folders.push_back(excluded(self.substr(0, slash + 1)));
      break;
    }
    self.resize(self.size() * 2);
  }
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring current(size, L'\0');
  current.resize(GetCurrentDirectoryW(size, current.data()));
  if (!current.empty()) folders.push_back(excluded(current));
  return folders;
}

bool is_never_searched(const std::wstring& folder, const std::vector<Excluded>& never) {
  const std::wstring name = normalised_folder(folder);
  std::optional<FolderId> id;
  bool id_known = false;
  for (const auto& other : never) {
    // Windows compares file names without regard to case, by its own table.
    if (CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), other.name.c_str(),
                             static_cast<int>(other.name.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
    if (!other.id) continue;
    if (!id_known) {
      id = folder_id(folder);
      id_known = true;
    }
    if (id && *id == *other.id) return true;
  }
  return false;
}

struct Launch {
  std::wstring program;
  std::wstring command_line;
};

Result<Launch> prepare(std::string_view bare_name, const std::vector<std::string>& args) {
  auto program = find_program(bare_name);
  if (!program) return Err{program.error()};
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return Err{kNulByte};
  }
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(bare_name);
  argv.insert(argv.end(), args.begin(), args.end());
  return Launch{to_wide(*program), to_wide(quote_windows_command_line(argv))};
}

Result<UniqueHandle> open_null() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err{last_os_error_text()};
  return UniqueHandle(h);
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// The write end goes to the child (inheritable), the read end stays ours.
Result<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &inherit, 0)) return Err{last_os_error_text()};
  Pipe pipe{UniqueHandle(r), UniqueHandle(w)};
  if (!SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0)) return Err{last_os_error_text()};
  return pipe;
}

// Starts the program with exactly the three given handles inherited, so that
// no other inheritable handle of this process leaks into it.
Result<PROCESS_INFORMATION> spawn(Launch& launch, HANDLE in, HANDLE out, HANDLE err) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return Err{last_os_error_text()};
  // The same handle may stand for several streams; it is listed once.
  HANDLE handles[3];
  DWORD count = 0;
  for (HANDLE h : {in, out, err}) {
    bool listed = false;
    for (DWORD i = 0; i < count; ++i) listed = listed || handles[i] == h;
    if (!listed) handles[count++] = h;
  }
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    DeleteProcThreadAttributeList(attributes);
    return Err{last_os_error_text()};
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command_line = launch.command_line;
  const BOOL started = CreateProcessW(launch.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                                      nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = started ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return Err{os_error_text(static_cast<int>(error))};
  return info;
}

void drain(HANDLE pipe) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
}

}  // namespace

Result<std::string> find_program(std::string_view bare_name) {
  if (bare_name.empty()) return Err{kProgramNotFound};
  const std::wstring file = to_wide(std::string(bare_name) + ".exe");
  std::vector<std::wstring> folders;
  folders.push_back(system_folder(false));
  folders.push_back(system_folder(true));
  const std::vector<Excluded> never = never_searched();
  for (auto& folder : path_folders()) {
    if (!is_never_searched(folder, never)) folders.push_back(std::move(folder));
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const std::wstring candidate = in_folder(folder, file);
    if (is_file(candidate)) return from_wide(candidate);
  }
  return Err{kProgramNotFound};
}

Status run_to_end(std::string_view bare_name, const std::vector<std::string>& args) {
  auto launch = prepare(bare_name, args);
  if (!launch) return Err{launch.error()};
  auto null = open_null();
  if (!null) return Err{null.error()};
  auto out = make_pipe();
  if (!out) return Err{out.error()};
  auto err = make_pipe();
  if (!err) return Err{err.error()};
  auto info = spawn(*launch, null->get(), out->write.get(), err->write.get());
  if (!info) return Err{info.error()};
  UniqueHandle process(info->hProcess);
  UniqueHandle thread(info->hThread);
  // Our copies of the write ends must go, or the reads never see the end.
  out->write.reset();
  err->write.reset();
  // Both pipes are read at once: a program that fills one while we wait on
  // the other would never finish.
  std::thread error_reader(drain, err->read.get());
  drain(out->read.get());
  error_reader.join();
  WaitForSingleObject(process.get(), INFINITE);
  return {};
}

Status start_detached(std::string_view bare_name, const std::vector<std::string>& args) {
  auto launch = prepare(bare_name, args);
  if (!launch) return Err{launch.error()};
  auto null = open_null();
  if (!null) return Err{null.error()};
  auto info = spawn(*launch, null->get(), null->get(), null->get());
  if (!info) return Err{info.error()};
  CloseHandle(info->hThread);
  CloseHandle(info->hProcess);
  return {};
}

}  // namespace platform
