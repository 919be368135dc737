#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "tests/support/fake_programs.h"

namespace platform {
namespace {

namespace stdfs = std::filesystem;
using testsupport::RecordingProgram;
using testsupport::ScopedCwd;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// --- Windows command-line quoting -------------------------------------------

// The splitting rules of the Microsoft C runtime (and CommandLineToArgvW):
// the program name runs to the first blank or, when it starts with a quotation
// mark, to the next one, with no escapes. After it, 2n backslashes before a
// quotation mark give n backslashes and the mark toggles quoting; 2n+1 give n
// and a literal mark; "" inside quotes is a literal mark; other backslashes
// are literal; blanks and tabs outside quotes end an argument.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  argv.push_back(program);

  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    argv.push_back(arg);
  }
  return argv;
}

TEST(QuoteWindowsCommandLine, EveryArgumentParsesBackWhole) {
  const std::vector<std::string> args = {
      "",
      "plain",
      "two words",
      "tab\there",
      "line\nbreak",
      "\"",
      "\"\"",
      "say \"hi\"",
      "trailing\\",
      "trailing blank \\",
      "trailing two\\\\",
      "C:\\Program Files\\",
      "back\\\"quote",
      "back\\\\\"quote",
      "\\\\server\\share",
      "a\\b c",
      "  ",
      "Corlix Mail.exe",
      "-Command",
      "$x = 'it''s'; Write-Host \"$x\"\n`n",
      "Пример ‘текста’",
  };
  std::vector<std::string> argv = {"C:\\Windows\\System32\\taskkill.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(parse_windows_command_line(quote_windows_command_line(argv)), argv);

  // One at a time too, so a fault that only shows at the end of the line
  // (the closing quotation mark) is not hidden by what follows.
  for (const auto& arg : args) {
    std::vector<std::string> one = {"C:\\Program Files\\x.exe", arg};
    EXPECT_EQ(parse_windows_command_line(quote_windows_command_line(one)), one) << arg;
  }
}

TEST(QuoteWindowsCommandLine, QuotesOnlyWhenNeededAndDoublesOnlyBeforeAQuote) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/IM", "/IM"},
      {"a\\b\\", "a\\b\\"},
      {"a b", "\"a b\""},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_command_line({"p", c.arg}), "p " + c.quoted) << c.arg;
  }
}

// --- Finding a program named bare -------------------------------------------

class FindProgramTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "corlix-test-program";

  void SetUp() override {
    stdfs::create_directory(dir_ / "bin");
    stdfs::create_directory(dir_ / "other");
    RecordingProgram::create(dir_ / ("bin/" + std::string(kName)));
  }

  std::string bin() const { return dir_ / "bin"; }
  std::string other() const { return dir_ / "other"; }

  TempDir dir_;
};

TEST_F(FindProgramTest, TakesTheFirstAbsoluteFolderHoldingAnExecutableFile) {
  // A folder without it, a plain file and a folder of the same name come first.
  testsupport::write_file(other() + "/" + kName, "#!/bin/sh\n");
  stdfs::create_directory(dir_ / "third");
  stdfs::create_directory(dir_ / ("third/" + std::string(kName)));
  ScopedEnv path("PATH",
                 dir_ / "empty" + ":" + other() + ":" + (dir_ / "third") + ":" + bin() + "/");
  auto found = find_program(kName);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(stdfs::path(*found), stdfs::path(bin()) / kName);
}

TEST_F(FindProgramTest, NeverSearchesTheCurrentFolder) {
  // The current folder holds the program and a relative bin/ below it.
  ScopedCwd cwd(dir_.path());
  RecordingProgram::create(dir_ / kName);
  for (const std::string value : {"", ":", ".", "./", "bin", "bin:", ":bin:."}) {
    ScopedEnv path("PATH", value);
    auto found = find_program(kName);
    ASSERT_FALSE(found) << "PATH=" << value << " found " << *found;
    EXPECT_EQ(found.error(), "program not found");
  }
  ScopedEnv unset("PATH", std::nullopt);
  EXPECT_FALSE(find_program(kName));
}

TEST_F(FindProgramTest, NeverSearchesTheExecutablesOwnFolder) {
  const stdfs::path own = stdfs::canonical("/proc/self/exe").parent_path();
  const std::string planted = (own / kName).string();
  RecordingProgram::create(planted);
  struct Cleanup {
    std::string path;
    ~Cleanup() { stdfs::remove(path); }
  } cleanup{planted};
  stdfs::create_directory_symlink(own, dir_ / "link-to-own");

  for (const std::string& value : {own.string(), own.string() + "/", dir_ / "link-to-own"}) {
    ScopedEnv path("PATH", value);
    EXPECT_FALSE(find_program(kName)) << "PATH=" << value;
  }
  ScopedEnv path("PATH", own.string() + ":" + bin());
  auto found = find_program(kName);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(stdfs::path(*found).parent_path(), stdfs::path(bin()));
}

// --- Starting programs --------------------------------------------------------

class StartProgramTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "corlix-test-program";

  std::string program_path() const { return dir_ / kName; }

  TempDir dir_;
  ScopedEnv path_{"PATH", dir_.path().string()};
};

const std::vector<std::string> kAwkwardArgs = {
    "/IM", "", "two words", "say \"hi\"", "line\nbreak", "trailing\\", "$HOME `x` 'y'", "‘Пример’",
};

TEST_F(StartProgramTest, RunToEndPassesArgumentsWholeAndDrainsBothPipes) {
  // 1 MiB to each stream, far beyond a pipe's buffer: reading one stream to
  // its end before the other would leave the program blocked for good.
  auto program = RecordingProgram::create(program_path(), 1 << 20, /*exit_code=*/3);
  auto running = std::async(std::launch::async, [] { return run_to_end(kName, kAwkwardArgs); });
  if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    program.kill_run();
    FAIL() << "run_to_end did not return while the program wrote to both streams";
  }
  Status status = running.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(program.args(), kAwkwardArgs);
  auto fds = program.fds();
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds[0], "/dev/null");
  EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
  EXPECT_EQ(fds[2].rfind("pipe:", 0), 0u) << fds[2];
  EXPECT_NE(fds[1], fds[2]);
}

TEST_F(StartProgramTest, StartDetachedUsesNullStreamsAndLeavesNoChildBehind) {
  auto program = RecordingProgram::create(program_path());
  Status status = start_detached(kName, kAwkwardArgs);
  ASSERT_TRUE(status) << status.error();
  // Whatever helper process was used is gone and reaped already: this
  // process has no child left that would become a zombie.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(program.wait_until_ran());
  EXPECT_EQ(program.args(), kAwkwardArgs);
  EXPECT_EQ(program.fds(), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(StartProgramTest, StartFailuresGiveTheirTexts) {
  using Start = Status (*)(std::string_view, const std::vector<std::string>&);
  const std::pair<const char*, Start> starts[] = {{"run_to_end", run_to_end},
                                                  {"start_detached", start_detached}};
  for (const auto& [label, start] : starts) {
    SCOPED_TRACE(label);
    stdfs::remove(program_path());
    Status missing = start(kName, {"x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "program not found");

    auto program = RecordingProgram::create(program_path());
    Status nul = start(kName, {"a", std::string("b\0c", 3)});
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "nul byte found in provided data");
    EXPECT_FALSE(program.ran());

    // Executable by its mode, but neither a script nor a binary: the exec
    // itself fails, and its error must come back, not a silent success.
    testsupport::write_executable(program_path(), "\x01\x02 not a program\n");
    Status bad = start(kName, {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), os_error_text(ENOEXEC));
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace platform
