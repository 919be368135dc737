// Windows command-line quoting. CreateProcessW takes one command line, and the
// started program splits it again (CommandLineToArgvW or the C runtime's
// startup code). Those rules treat backslashes specially only where a run of
// them ends in a quotation mark, so that is the only place they are doubled.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\"") != std::string_view::npos;
}

void append_quoted(std::string& out, std::string_view arg) {
  if (!needs_quotes(arg)) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes: n literal ones, then an escaped quotation mark.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quotation mark follows, so a trailing run is doubled too.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

// The program name goes through the same rules. The parsers read it more
// simply (up to the next quotation mark, no escapes), which gives the same
// result for any real file path: one holds no quotation mark and does not end
// in a backslash.
std::string quote_windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    append_quoted(line, argv[i]);
  }
  return line;
}

}  // namespace platform
