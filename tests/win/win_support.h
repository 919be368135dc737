// Helpers of the Windows tests: a private scratch folder, environment
// variables set for one test, and the probe program's record.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/utf.h"

namespace wintest {

namespace fs = std::filesystem;

inline std::wstring wide(const std::string& text) {
  const std::u16string w = platform::utf8_to_utf16(text);
  return std::wstring(w.begin(), w.end());
}

inline std::string narrow(const std::wstring& text) {
  return platform::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    path_ = fs::path(base) / ("corlix-win-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(counter()++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string text() const { return narrow(path_.wstring()); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

// Sets an environment variable for the scope; the old value comes back after.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[32768];
    const DWORD n = GetEnvironmentVariableW(name, old, 32768);
    if (n > 0) old_ = std::wstring(old, n);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// What the probe recorded: the program file that ran, then its arguments.
struct ProbeRecord {
  std::wstring program;
  std::vector<std::wstring> args;
};

inline std::optional<ProbeRecord> read_probe_record(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  std::wstring all(raw.size() / sizeof(wchar_t), L'\0');
  std::memcpy(all.data(), raw.data(), all.size() * sizeof(wchar_t));
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == L'\0') {
      parts.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.empty()) return std::nullopt;
  ProbeRecord record{parts.front(), {parts.begin() + 1, parts.end()}};
  return record;
}

// Waits, bounded, for a file that a detached program writes.
inline bool wait_for_file(const fs::path& file, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ignored;
    if (fs::exists(file, ignored) && fs::file_size(file, ignored) > 0) {
      // The writer may still hold it; give it a moment to close.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace wintest
