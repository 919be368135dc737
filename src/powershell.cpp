// create_shortcut and register_in_apps, and the PowerShell scripts they run.
//
// A value never becomes script code: each one enters as a single-quoted
// literal made by quote_for_powershell, and nowhere else (no double-quoted
// strings, which would expand $ and `).

#include "src/powershell.h"

#include <string>
#include <string_view>

#include "platform/process.h"
#include "src/commands.h"

namespace installer {

using platform::Err;
using platform::Status;

namespace {

// The per-user uninstall key as a PowerShell registry path; like every other value it enters the
// script through q, so its single backslashes stay single.
constexpr const char* kUninstallKey =
    "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorlixMail";
constexpr const char* kUninstallerName = "Uninstaller.exe";
constexpr const char* kStartMenuShortcut = "Corlix Mail.lnk";
constexpr int kEstimatedSize = 13100;

// UTF-8 forms of U+2018..U+201B: E2 80 98..9B.
bool is_typographic_single_quote(std::string_view text, std::size_t i) {
  // The bounds test comes first: an E2 byte among the last two bytes of the text fails it, and
  // quote_for_powershell then copies it as a plain byte.
  return i + 2 < text.size() && text[i] == '\xE2' && text[i + 1] == '\x80' &&
         static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

// Short form for the script builders below, so that each value passes quote_for_powershell on its
// way into a script.
std::string q(std::string_view text) { return quote_for_powershell(text); }

// value_expression is inserted as given. Every caller in this file passes either a q(...) literal,
// an in_double_quotes join or the fixed Get-Date expression.
std::string set_text_value(std::string_view name, const std::string& value_expression) {
  return "Set-ItemProperty -Path $key -Name " + q(name) + " -Value " + value_expression + "\n";
}

// The number is written with std::to_string and typed DWord, so the registry stores a number
// rather than text.
std::string set_dword_value(std::string_view name, int value) {
  return "Set-ItemProperty -Path $key -Name " + q(name) + " -Value " + std::to_string(value) +
         " -Type DWord\n";
}

// A double quotation mark on each side, joined inside the script so that the
// value itself stays one single-quoted literal.
std::string in_double_quotes(std::string_view value) { return "('\"' + " + q(value) + " + '\"')"; }

}  // namespace

// Worked example: it's becomes 'it''s'. A U+2019 has its three bytes appended twice, and i then
// skips its two continuation bytes so they are not copied a third time. The reserve covers only
// the two enclosing apostrophes; doubled marks simply grow the string.
std::string quote_for_powershell(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text, i)) {
      out.append(text.substr(i, 3));
      out.append(text.substr(i, 3));
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

// Used for the registry values: C:\App becomes C:\\App. Backslashes are plain inside a
// single-quoted literal, so the doubled form is what the script writes.
std::string escape_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string desktop_shortcut_script(std::string_view shortcut_name, std::string_view app_path) {
  std::string script;
  script += "$shell = New-Object -ComObject 'WScript.Shell'\n";
  // The desktop folder, a backslash, the name and ".lnk" are joined by PowerShell's + operator, so
  // the name stays one literal.
  script += "$path = [Environment]::GetFolderPath('Desktop') + '\\' + " + q(shortcut_name) +
            " + '.lnk'\n";
  script += "$shortcut = $shell.CreateShortcut($path)\n";
  script += "$shortcut.TargetPath = " + q(app_path) + "\n";
  script += "$shortcut.Save()\n";
  return script;
}

std::string uninstall_entry_script(std::string_view install_location, std::string_view exe_value,
                                   std::string_view uninstaller_value, std::string_view version) {
  std::string script;
  script += "$key = " + q(kUninstallKey) + "\n";
  script += "New-Item -Path $key -Force\n";
  script += set_text_value("DisplayName", q(kProductName));
  script += set_text_value("Publisher", q(kProductName));
  script += set_text_value("InstallLocation", q(install_location));
  // DisplayIcon and UninstallString store the path with a double quotation mark on each side; the
  // marks are part of the stored text.
  script += set_text_value("DisplayIcon", in_double_quotes(exe_value));
  script += set_text_value("UninstallString", in_double_quotes(uninstaller_value));
  script += set_dword_value("NoModify", 1);
  script += set_dword_value("NoRepair", 1);
  script += set_dword_value("EstimatedSize", kEstimatedSize);
  // InstallDate is the only value computed by PowerShell when the script runs, formatted as
  // yyyyMMdd.
  script += set_text_value("InstallDate", "(Get-Date -Format 'yyyyMMdd')");
  script += set_text_value("DisplayVersion", q(version));
  script += "$shell = New-Object -ComObject 'WScript.Shell'\n";
  script += "$programs = [Environment]::GetFolderPath('StartMenu') + '\\Programs'\n";
  script += "$shortcut = $shell.CreateShortcut($programs + '\\' + " + q(kStartMenuShortcut) + ")\n";
  script += "$shortcut.TargetPath = " + q(exe_value) + "\n";
  script += "$shortcut.IconLocation = " + q(exe_value) + "\n";
  script += "$shortcut.Save()\n";
  return script;
}

// The status says only whether the process started; the script's own success is never seen,
// because the process is not waited for.
Status run_powershell(const std::string& script) {
  return platform::start_detached("powershell",
                                  {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script});
}

// A start failure is returned as a fixed message with the platform's error appended; a script that
// starts and then fails still returns success.
Status create_shortcut(const std::string& app_path, const std::string& shortcut_name) {
  if (Status started = run_powershell(desktop_shortcut_script(shortcut_name, app_path)); !started) {
    return Err{"Ошибка при запуске PowerShell: " + started.error()};
  }
  return {};
}

void register_in_apps(const std::string& install_path, const std::string& version) {
  const std::string exe_path = install_path + "\\" + kProductExeName;
  const std::string uninstaller_path = install_path + "\\" + kUninstallerName;
  const std::string install_location = escape_backslashes(install_path);
  const std::string exe_value = escape_backslashes(exe_path);
  const std::string uninstaller_value = escape_backslashes(uninstaller_path);
  // Nobody is told whether PowerShell started; the entry is a courtesy.
  [[maybe_unused]] Status started = run_powershell(
      uninstall_entry_script(install_location, exe_value, uninstaller_value, version));
}

}  // namespace installer
