#include "src/powershell.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/commands.h"
#include "tests/support/fake_programs.h"

namespace installer {
namespace {

using testsupport::RecordingProgram;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The five characters PowerShell reads as a single quotation mark, in UTF-8.
const std::vector<std::string> kSingleQuotes = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

std::size_t single_quote_at(std::string_view text, std::size_t i) {
  for (const auto& quote : kSingleQuotes) {
    if (text.substr(i, quote.size()) == quote) return quote.size();
  }
  return 0;
}

// A script split the way PowerShell's tokenizer splits off single-quoted
// literals: `literals` holds their values in order, `skeleton` the script with
// each literal replaced by "<>".
struct SplitScript {
  std::string skeleton;
  std::vector<std::string> literals;
  bool complete = true;  // false when a literal is never closed
};

SplitScript split_literals(std::string_view script) {
  SplitScript split;
  std::size_t i = 0;
  while (i < script.size()) {
    std::size_t open = single_quote_at(script, i);
    if (open == 0) {
      split.skeleton += script[i++];
      continue;
    }
    i += open;
    std::string value;
    bool closed = false;
    while (i < script.size()) {
      std::size_t quote = single_quote_at(script, i);
      if (quote == 0) {
        value += script[i++];
        continue;
      }
      std::size_t next = single_quote_at(script, i + quote);
      if (next == 0) {
        i += quote;
        closed = true;
        break;
      }
      // Two in a row stand for one: the second.
      value.append(script.substr(i + quote, next));
      i += quote + next;
    }
    split.complete = split.complete && closed;
    split.skeleton += "<>";
    split.literals.push_back(value);
  }
  return split;
}

const std::vector<std::string> kHostileValues = {
    "it's",
    "\u2018left\u2019 and \u201Alow\u201B",
    "''",
    "'; Remove-Item -Recurse -Force C:\\ ; '",
    "say \"hi\"",
    "$env:USERPROFILE $(Get-Date)",
    "`n`$x`",
    "line\nbreak\r\nand more",
    "C:\\trailing\\",
    "\\\\server\\share",
    "",
    "\u201C double typographic \u201D",
    "Почта Corlix",
};

// Builds the script with a plain marker and with each hostile value in the
// same place: the value must come back out as exactly one literal where the
// marker was, and nothing else in the script may change.
void expect_value_stays_literal(const std::function<std::string(std::string_view)>& build) {
  const std::string marker = "MARKER";
  const SplitScript reference = split_literals(build(marker));
  ASSERT_TRUE(reference.complete);
  for (const auto& value : kHostileValues) {
    SCOPED_TRACE(value);
    const SplitScript split = split_literals(build(value));
    EXPECT_TRUE(split.complete);
    EXPECT_EQ(split.skeleton, reference.skeleton);
    ASSERT_EQ(split.literals.size(), reference.literals.size());
    int places = 0;
    for (std::size_t i = 0; i < split.literals.size(); ++i) {
      if (reference.literals[i] == marker) {
        EXPECT_EQ(split.literals[i], value) << "literal " << i;
        ++places;
      } else {
        EXPECT_EQ(split.literals[i], reference.literals[i]) << "literal " << i;
      }
    }
    EXPECT_GT(places, 0);
  }
}

TEST(QuoteForPowershell, DoublesTheFiveSingleQuotesAndNothingElse) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"", "''"},
      {"Corlix Mail", "'Corlix Mail'"},
      {"it's", "'it''s'"},
      {"\u2018\u2019\u201A\u201B", "'\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B'"},
      {"\u201C\u201D", "'\u201C\u201D'"},  // double typographic marks are plain text
      {"\"$x`\\\n", "'\"$x`\\\n'"},
      {"\xE2\x80", "'\xE2\x80'"},  // a cut-off sequence is copied as it is
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_powershell(c.text), c.literal) << c.text;
}

TEST(EscapeBackslashes, DoublesEveryBackslash) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"no separators", "no separators"},
      {"D:\\A\\B", "D:\\\\A\\\\B"},
      {"\\\\server\\", "\\\\\\\\server\\\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_backslashes(c.text), c.escaped) << c.text;
}

TEST(Scripts, EveryValueEntersAsOneWholeLiteral) {
  expect_value_stays_literal(
      [](std::string_view v) { return desktop_shortcut_script(v, "C:\\a.exe"); });
  expect_value_stays_literal(
      [](std::string_view v) { return desktop_shortcut_script("Corlix Mail", v); });
  expect_value_stays_literal(
      [](std::string_view v) { return uninstall_entry_script(v, "e", "u", "1"); });
  expect_value_stays_literal(
      [](std::string_view v) { return uninstall_entry_script("i", v, "u", "1"); });
  expect_value_stays_literal(
      [](std::string_view v) { return uninstall_entry_script("i", "e", v, "1"); });
  expect_value_stays_literal(
      [](std::string_view v) { return uninstall_entry_script("i", "e", "u", v); });
}

// --- the commands, with a stand-in powershell on PATH ---------------------------

class PowershellCommandTest : public ::testing::Test {
 protected:
  // Runs `start` and returns the script the stand-in received, after checking
  // the arguments before it.
  std::string script_of_run(const std::function<void()>& start) {
    auto program = RecordingProgram::create(dir_ / "powershell");
    start();
    EXPECT_TRUE(program.wait_until_ran());
    auto args = program.args();
    EXPECT_EQ(args.size(), 5u);
    if (args.size() != 5) return {};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
              (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    return args[4];
  }

  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

// One "Set-ItemProperty" line of the uninstall script, read back: the value
// name, the text its -Value expression yields (its literals joined) and the
// -Type switch, if any.
struct WrittenValue {
  std::string name;
  std::string value;
  std::string type;
  bool operator==(const WrittenValue&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WrittenValue& v) {
  return out << v.name << " = [" << v.value << "] " << v.type;
}

std::vector<WrittenValue> written_values(const std::string& script) {
  std::vector<WrittenValue> values;
  const SplitScript split = split_literals(script);
  std::size_t literal = 0;
  std::size_t line_start = 0;
  // Walk the skeleton line by line, taking each line's literals in turn.
  while (line_start < split.skeleton.size()) {
    std::size_t end = split.skeleton.find('\n', line_start);
    if (end == std::string::npos) end = split.skeleton.size();
    const std::string line = split.skeleton.substr(line_start, end - line_start);
    std::vector<std::string> own;
    for (std::size_t at = line.find("<>"); at != std::string::npos; at = line.find("<>", at + 2)) {
      own.push_back(split.literals[literal++]);
    }
    if (line.rfind("Set-ItemProperty -Path $key -Name <> -Value ", 0) == 0) {
      WrittenValue v;
      v.name = own.at(0);
      const std::string expression =
          line.substr(std::string("Set-ItemProperty -Path $key -Name <> -Value ").size());
      if (expression.find("Get-Date") != std::string::npos) {
        v.value = "date:" + own.at(1);
      } else if (own.size() > 1) {
        for (std::size_t i = 1; i < own.size(); ++i) v.value += own[i];
      } else {
        v.value = expression.substr(0, expression.find(' '));
      }
      std::size_t type = expression.find(" -Type ");
      if (type != std::string::npos) v.type = expression.substr(type + 7);
      values.push_back(v);
    }
    line_start = end + 1;
  }
  return values;
}

TEST_F(PowershellCommandTest, RegisterInAppsWritesTheTenValuesWithDoubledBackslashes) {
  struct Case {
    std::string install_path;
    std::string version;
    std::string location;     // as stored: backslashes doubled
    std::string exe;          // likewise
    std::string uninstaller;  // likewise
  };
  const Case cases[] = {
      {"D:\\Apps\\Corlix Mail", "5.0.1", "D:\\\\Apps\\\\Corlix Mail",
       "D:\\\\Apps\\\\Corlix Mail\\\\Corlix Mail.exe",
       "D:\\\\Apps\\\\Corlix Mail\\\\Uninstaller.exe"},
      {"D:\\Apps\\", "5.0.1\n", "D:\\\\Apps\\\\", "D:\\\\Apps\\\\\\\\Corlix Mail.exe",
       "D:\\\\Apps\\\\\\\\Uninstaller.exe"},
      {"C:\\O'Brien\u2019s $x", "`1'", "C:\\\\O'Brien\u2019s $x",
       "C:\\\\O'Brien\u2019s $x\\\\Corlix Mail.exe", "C:\\\\O'Brien\u2019s $x\\\\Uninstaller.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_path);
    const std::string script = script_of_run([&] { register_in_apps(c.install_path, c.version); });
    const std::vector<WrittenValue> expected = {
        {"DisplayName", "Corlix Mail", ""},
        {"Publisher", "Corlix Mail", ""},
        {"InstallLocation", c.location, ""},
        {"DisplayIcon", "\"" + c.exe + "\"", ""},
        {"UninstallString", "\"" + c.uninstaller + "\"", ""},
        {"NoModify", "1", "DWord"},
        {"NoRepair", "1", "DWord"},
        {"EstimatedSize", "13100", "DWord"},
        {"InstallDate", "date:yyyyMMdd", ""},
        {"DisplayVersion", c.version, ""},
    };
    EXPECT_EQ(written_values(script), expected);

    // The key is created before the first value, and the Start-menu shortcut
    // points at the executable value.
    const SplitScript split = split_literals(script);
    ASSERT_EQ(split.literals.at(0),
              "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CorlixMail");
    const std::size_t new_item = split.skeleton.find("New-Item -Path $key -Force\n");
    ASSERT_NE(new_item, std::string::npos);
    EXPECT_LT(new_item, split.skeleton.find("Set-ItemProperty"));
    EXPECT_NE(script.find("$shortcut.TargetPath = " + quote_for_powershell(c.exe) + "\n"),
              std::string::npos);
    EXPECT_NE(script.find("$shortcut.IconLocation = " + quote_for_powershell(c.exe) + "\n"),
              std::string::npos);
    EXPECT_NE(script.find("GetFolderPath('StartMenu') + '\\Programs'"), std::string::npos);
    EXPECT_NE(script.find("'\\' + 'Corlix Mail.lnk'"), std::string::npos);
  }
}

TEST_F(PowershellCommandTest, CreateShortcutPassesNameAndTargetAsTheyAre) {
  const std::string script = script_of_run([] {
    ASSERT_TRUE(create_shortcut("D:\\Apps\\Corlix Mail\\Corlix Mail.exe", "Corlix Mail"));
  });
  // The target keeps its single backslashes; the file is named after the
  // shortcut on the desktop.
  EXPECT_NE(script.find("GetFolderPath('Desktop') + '\\' + 'Corlix Mail' + '.lnk'"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("$shortcut.TargetPath = 'D:\\Apps\\Corlix Mail\\Corlix Mail.exe'\n"),
            std::string::npos);
  EXPECT_NE(script.find("$shortcut.Save()"), std::string::npos);
}

TEST_F(PowershellCommandTest, StartFailuresReachOnlyCreateShortcut) {
  // No powershell on PATH at all.
  platform::Status missing = create_shortcut("C:\\a.exe", "Corlix Mail");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Ошибка при запуске PowerShell: program not found");
  register_in_apps("C:\\Apps\\Corlix Mail", "1.0");

  auto program = RecordingProgram::create(dir_ / "powershell");
  platform::Status nul = create_shortcut("C:\\a.exe", std::string("Corlix\0Mail", 11));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Ошибка при запуске PowerShell: nul byte found in provided data");
  register_in_apps(std::string("C:\\\0", 4), "1.0");
  EXPECT_FALSE(program.ran());
}

}  // namespace
}  // namespace installer
