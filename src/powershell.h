// The PowerShell side of create_shortcut and register_in_apps: the scripts
// they run and the rules by which values enter them.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace installer {

// Starts `powershell -NoProfile -ExecutionPolicy Bypass -Command <script>`
// with all three standard streams null and does not wait for it.
platform::Status run_powershell(const std::string& script);

// The text as one PowerShell single-quoted literal: enclosed in apostrophes,
// with each of the five characters PowerShell takes for a single quotation
// mark (' U+2018 U+2019 U+201A U+201B) written twice. Inside such a literal
// nothing else is special, so whatever the text holds stays plain text.
std::string quote_for_powershell(std::string_view text);

// Every "\" written as "\\".
std::string escape_backslashes(std::string_view text);

// Saves a shortcut named `shortcut_name` + ".lnk" on the user's desktop that
// points at `app_path`.
std::string desktop_shortcut_script(std::string_view shortcut_name, std::string_view app_path);

// Writes the per-user uninstall entry with its ten values and puts
// "Corlix Mail.lnk" into the Start menu's Programs folder. The three path
// values are taken as given (register_in_apps passes them with doubled
// backslashes).
std::string uninstall_entry_script(std::string_view install_location, std::string_view exe_value,
                                   std::string_view uninstaller_value, std::string_view version);

}  // namespace installer
