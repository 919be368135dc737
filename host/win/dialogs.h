// Native dialogs on Windows: the shell's common item dialogs for picking
// folders and files, the task dialog for questions and messages. Each runs
// modally over `parent` on the window thread and returns the user's answer.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "host/backend.h"

namespace host::win {

std::optional<std::vector<std::string>> run_open_dialog(HWND parent, const OpenDialogOptions& options);
std::optional<std::string> run_save_dialog(HWND parent, const SaveDialogOptions& options);
bool run_message_dialog(HWND parent, const MessageDialogOptions& options);

// "*.png;*.jpg" for the extensions "png" and "jpg"; "*.*" for none.
std::wstring filter_pattern(const std::vector<std::string>& extensions);

// Opens a file or an address with its default program through the shell.
platform::Status open_with_shell(std::string_view path_or_url);

}  // namespace host::win
