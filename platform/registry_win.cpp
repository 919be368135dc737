/*
 * Wraps a registry key handle in a move-only RegistryKey that closes it exactly once, and offers
 * three calls on the current user's hive: open a subkey with write access only, store a REG_SZ
 * value through such a key, and read a REG_SZ value by subkey and name. Text crosses the Win32 API
 * as UTF-8, converted with to_wide and from_wide. Failures come back as the system's error text,
 * or as an empty optional for reads.
 */
#include <windows.h>

#include <utility>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/win_text.h"

namespace platform {
namespace {

// RegistryKey keeps the handle as an integer, with 0 meaning none; this turns it back into an
// HKEY.
HKEY key_of(std::intptr_t native) { return reinterpret_cast<HKEY>(native); }

}  // namespace

// The source is left at 0, so its destructor closes nothing and only this object closes the
// handle.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : native_(std::exchange(other.native_, 0)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before the new one is taken over; the self-move check above keeps a
    // key from closing the handle it is about to keep.
    if (native_ != 0) RegCloseKey(key_of(native_));
    native_ = std::exchange(other.native_, 0);
  }
  return *this;
}

RegistryKey::~RegistryKey() {
  if (native_ != 0) RegCloseKey(key_of(native_));
}

Result<RegistryKey> open_user_key_for_setting(std::string_view subkey) {
  HKEY key = nullptr;
  // Opened, never created: a missing key is the caller's failure to report.
  const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(subkey).c_str(), 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return Err{os_error_text(static_cast<int>(status))};
  return RegistryKey(reinterpret_cast<std::intptr_t>(key));
}

Status set_string_value(RegistryKey& key, std::string_view name, std::string_view data) {
  const std::wstring value = to_wide(data);
  // REG_SZ data carries its terminating NUL, counted in bytes.
  const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = RegSetValueExW(key_of(key.native()), to_wide(name).c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (status != ERROR_SUCCESS) return Err{os_error_text(static_cast<int>(status))};
  return {};
}

std::optional<std::string> read_user_string_value(std::string_view subkey, std::string_view name) {
  const std::wstring key = to_wide(subkey);
  const std::wstring value = to_wide(name);
  // The value may change between the size query and the read; ask again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    // A missing key or value, or a value that is not REG_SZ, ends the read here.
    if (status != ERROR_SUCCESS) return std::nullopt;
    // This allows one wide character more than reported: the 6 bytes of "ab" and its NUL give room
    // for 4.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &bytes);
    // The value grew after the size query, so the next attempt asks for its new size.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    // RegGetValueW counts the NUL it guarantees at the end.
    std::size_t length = bytes / sizeof(wchar_t);
    // With the 6 bytes reported for "ab", length 3 drops to 2.
    if (length > 0 && data[length - 1] == L'\0') --length;
    data.resize(length);
    return from_wide(data);
  }
  return std::nullopt;
}

}  // namespace platform
