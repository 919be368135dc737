// Starting external programs named bare ("taskkill", "powershell").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// Finds the program file for a bare name. Windows: name + ".exe" in the system
// folder, then the Windows folder, then the PATH folders. POSIX: the absolute
// folders of PATH only. Never the installer's own folder nor the current folder
// (an empty or relative PATH entry is skipped). "program not found" when none.
Result<std::string> find_program(std::string_view bare_name);

// Starts the program with standard input null and standard output and error
// read through pipes to their end and dropped; waits for it to end. The exit
// status is not looked at. Windows: CREATE_NO_WINDOW.
Status run_to_end(std::string_view bare_name, const std::vector<std::string>& args);

// Starts the program with all three standard streams null and returns without
// waiting. Windows: CREATE_NO_WINDOW.
Status start_detached(std::string_view bare_name, const std::vector<std::string>& args);

// The command line that the standard Windows rules parse back into exactly
// `argv`, each argument whole. Pure; used on every platform.
std::string quote_windows_command_line(const std::vector<std::string>& argv);

}  // namespace platform
