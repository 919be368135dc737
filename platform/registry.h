// The current user's registry hive (HKEY_CURRENT_USER). On Windows the real
// registry; on POSIX a small file of our own under the XDG configuration folder
// in which the keys that every user hive has exist from the start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// An open key, closed when its owner goes out of scope. Move-only.
class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(std::intptr_t native) : native_(native) {}
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  std::intptr_t native() const { return native_; }

 private:
  std::intptr_t native_ = 0;
};

// Opens an existing key under HKEY_CURRENT_USER for setting values
// (KEY_SET_VALUE); never creates it. A missing key fails with the OS error text
// of code 2.
Result<RegistryKey> open_user_key_for_setting(std::string_view subkey);

// Sets a REG_SZ value, replacing one of the same name.
Status set_string_value(RegistryKey& key, std::string_view name, std::string_view data);

// Reads a REG_SZ value back; nothing when the key or value is missing.
std::optional<std::string> read_user_string_value(std::string_view subkey, std::string_view name);

}  // namespace platform
