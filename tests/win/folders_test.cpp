// Known folders, files and the digest on the Win32 API.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/sha256.h"
#include "src/commands.h"
#include "tests/win/win_support.h"

namespace {

namespace fs = std::filesystem;
using wintest::narrow;
using wintest::wide;

// Views the characters of text as unsigned bytes without copying them; the span borrows the
// string's storage, so it must not outlive that string.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The expected path is the LocalAppData known folder, then one backslash, then the product folder
// name, and no forward slash may appear anywhere in it.
TEST(DefaultInstallPath, IsLocalAppDataThenABackslashAndTheProductName) {
  PWSTR folder = nullptr;
  ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)));
  const std::string expected = narrow(folder) + "\\Corlix Mail";
  // The shell allocates the folder string, so it is freed only after narrow has copied it into
  // expected.
  CoTaskMemFree(folder);
  const auto path = installer::get_default_install_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, expected);
  EXPECT_EQ(path->find('/'), std::string::npos) << *path;
}

TEST(TempFolder, FollowsTheSystemsTemporaryPathRules) {
  // GetTempPath2W, where the system has it, and GetTempPathW both take TMP
  // first for an ordinary user and end the folder with a backslash.
  wintest::ScratchFolder scratch;
  // A non-ASCII folder name checks that the wide path survives the round trip to the narrow string
  // temp_folder returns.
  const fs::path chosen = scratch.path() / "Временная папка";
  fs::create_directories(chosen);
  // ScopedEnv sets TMP for this test only and puts the earlier value back when it goes out of
  // scope.
  wintest::ScopedEnv tmp(L"TMP", chosen.wstring());
  const auto folder = platform::temp_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, narrow(chosen.wstring()) + "\\");
}

TEST(Files, WriteReadAndReadAtKeepThePosition) {
  wintest::ScratchFolder scratch;
  const std::string path = scratch.text() + "\\файл.bin";
  ASSERT_TRUE(platform::write_whole_file(path, bytes_of("0123456789")).ok());
  // The second write is shorter, so a size of 6 shows the file was emptied first rather than
  // overwritten in place, which would leave "abcdef6789".
  ASSERT_TRUE(platform::write_whole_file(path, bytes_of("abcdef")).ok()) << "an existing file is emptied first";
  auto file = platform::open_for_reading(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file->size(), 6u);
  std::uint8_t buffer[4];
  // Trace: read takes "ab" and moves the position to 2. read_at(4) asks for 4 bytes but only "ef"
  // remain, so it returns 2. read_at(6) is at the end and returns 0. read then resumes at 2 and
  // returns "cdef".
  EXPECT_EQ(*file->read(std::span(buffer, 2)), 2u);
  EXPECT_EQ(*file->read_at(4, std::span(buffer, 4)), 2u);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ef");
  EXPECT_EQ(*file->read_at(6, std::span(buffer, 4)), 0u) << "at the end is no error";
  EXPECT_EQ(*file->read(std::span(buffer, 4)), 4u) << "read_at left the position after \"ab\"";
  EXPECT_EQ(std::string(buffer, buffer + 4), "cdef");
  EXPECT_TRUE(file->close().ok());
}

TEST(Files, FolderTreesTakeEitherSeparatorAndRefuseAFileInTheWay) {
  wintest::ScratchFolder scratch;
  // Backslash and forward slash are mixed in one path to show both count as separators.
  const std::string deep = scratch.text() + "\\a/b\\c";
  ASSERT_TRUE(platform::create_folder_tree(deep).ok());
  EXPECT_TRUE(fs::is_directory(scratch.path() / "a" / "b" / "c"));
  EXPECT_TRUE(platform::create_folder_tree(deep + "\\").ok()) << "an existing folder is no error";
  EXPECT_TRUE(platform::create_folder_tree("").ok());

  // A plain file named "file" sits where a folder would have to be made, so any tree through it
  // must fail.
  std::ofstream(scratch.path() / "file") << "x";
  const platform::Status blocked = platform::create_folder_tree(scratch.text() + "\\file\\sub");
  ASSERT_FALSE(blocked.ok());
  // The error text must end in the OS error code in parentheses, shaped "... (os error N)".
  EXPECT_TRUE(blocked.error().ends_with(")")) << blocked.error();
  EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
  const platform::Status on_file = platform::create_folder_tree(scratch.text() + "\\file");
  EXPECT_FALSE(on_file.ok()) << "a file of that name is not a folder";

  // A drive that does not exist: not even the root can be made.
  EXPECT_EQ(platform::create_folder_tree("Q:\\nowhere\\at\\all").error(), "failed to create whole tree");
}

// These are known SHA-256 digests in lowercase hex. The inputs are empty, three bytes, and 56
// bytes, the last needing a second padding block.
TEST(Sha256, MatchesTheStandardsVectors) {
  EXPECT_EQ(*platform::sha256_hex(bytes_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(*platform::sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*platform::sha256_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
