// get_default_install_path, kill_process, enable_autostart and
// save_autorun_setting: the commands that touch a folder, a process, the
// autostart value and the settings file.

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "src/commands.h"

namespace installer {

using platform::Err;
using platform::Result;
using platform::Status;

namespace {

constexpr const char* kAutostartKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kSettingsFileName = "settings.json";

// The one record save_autorun_setting writes, as {"autorun": <bool>} with an
// indent of two blanks and no line feed after the closing brace.
std::string autorun_settings_json(bool autorun) {
  nlohmann::ordered_json settings;
  settings["autorun"] = autorun;
  return settings.dump(2);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<std::string> get_default_install_path() {
  auto folder = platform::local_data_folder();
  if (!folder) return Err{"Не удалось получить local_data_dir"};
  return platform::join_path(*folder, kProductName);
}

Status kill_process(const std::string& process_name) {
  // taskkill's exit status and complaints (no such process, access denied)
  // are no concern of ours; only a failure to start it is.
  return platform::run_to_end("taskkill", {"/IM", process_name, "/F"});
}

Status enable_autostart(const std::string& app_path, const std::string& app_name) {
  if (app_path.empty() || app_name.empty()) {
    return Err{"Application path and name must not be empty"};
  }
  auto key = platform::open_user_key_for_setting(kAutostartKey);
  if (!key) return Err{key.error()};
  return platform::set_string_value(*key, app_name, app_path);
}

Status save_autorun_setting(const std::string& path, bool autorun) {
  const std::string file_path = platform::join_path(path, kSettingsFileName);
  // No parent means the file goes into the current folder, which exists.
  const std::string folder = platform::parent_path(file_path).value_or("");
  if (Status made = platform::create_folder_tree(folder); !made) {
    return Err{"Failed to create directory: " + made.error()};
  }

  std::string text;
  try {
    text = autorun_settings_json(autorun);
  } catch (const nlohmann::json::exception& e) {
    return Err{std::string("Failed to serialize settings: ") + e.what()};
  }

  auto file = platform::create_for_writing(file_path);
  if (!file) return Err{"Failed to create settings file: " + file.error()};
  if (Status written = file->write_all(bytes_of(text)); !written) {
    return Err{"Failed to write settings file: " + written.error()};
  }
  // Where writes are delayed, the close is the last chance to hear that the
  // bytes did not make it.
  if (Status closed = file->close(); !closed) {
    return Err{"Failed to write settings file: " + closed.error()};
  }
  return {};
}

}  // namespace installer
