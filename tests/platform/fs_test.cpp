/*
 * Checks the platform file layer on a fresh temporary folder per test: opening, reading, writing
 * and closing File objects, whole-file writes, folder trees, and ConfinedFolder, which makes
 * folders and files only below the folder it was opened on. Failures are compared with
 * os_error_text of the expected errno, or with the layer's own sentence where it refuses a link, a
 * non-plain file or a path outside its folder. FsTest's SetUp creates the folder with mkdtemp and
 * TearDown removes it, so planted files, links and FIFOs never reach the next test. Tests that
 * change the umask, the current folder or a folder's mode put them back.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"

namespace platform {
namespace {

namespace stdfs = std::filesystem;

// A view of the string's bytes with no copy, valid only while the string lives. bytes_of("x")
// works because the temporary lasts until the call it is passed to returns.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file's opening as a bare success or failure.
Status status_of(const Result<File>& file) {
  // Keeps only the error, so calls returning a File and calls returning a Status fit one table of
  // std::function<Status()>.
  if (!file) return Err{file.error()};
  return {};
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "fs_test.XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable string. A null
    // result stops the test before any path under root_ is used.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(root_); }

  std::string at(const std::string& name) const { return (root_ / name).string(); }

  void plant(const std::string& name, const std::string& content) const {
    // Opened in binary mode, so content lands byte for byte. If the parent folder is missing,
    // nothing is written and nothing reports it.
    std::ofstream(at(name), std::ios::binary) << content;
  }

  std::string content_of(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  stdfs::path root_;
};

TEST_F(FsTest, ReadsSequentiallyAndAtOffsetsWithoutMovingThePosition) {
  plant("data", "0123456789");
  Result<File> file = open_for_reading(at("data"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file->size(), 10u);

  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(*file->read(buffer), 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123");

  // After offset 7 only 3 bytes remain, so the 4-byte buffer gets 3. At offset 10, the file's
  // size, the read gives 0, not an error.
  ASSERT_EQ(*file->read_at(7, buffer), 3u);  // short at the end
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "789");
  EXPECT_EQ(*file->read_at(10, buffer), 0u);

  ASSERT_EQ(*file->read(buffer), 4u);  // read_at left the position at 4
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "4567");
  ASSERT_EQ(*file->read(buffer), 2u);
  // After "4567" the position is 8: two bytes remain, and after them end of file reads as 0.
  EXPECT_EQ(*file->read(buffer), 0u);
}

TEST_F(FsTest, OpenForReadingFailsWithTheOsText) {
  Result<File> missing = open_for_reading(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ENOENT));
}

TEST_F(FsTest, OpenForReadingDoesNotFollowAFinalSymbolicLink) {
  plant("target", "secret");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link").c_str()), 0);
  Result<File> file = open_for_reading(at("link"));
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), os_error_text(ELOOP));
}

TEST_F(FsTest, CreateForWritingEmptiesAnExistingFileAndWritesLargeData) {
  plant("out", "old content that is longer");
  // 5 MiB plus 17 bytes ends off any power-of-two boundary, and the pattern shifts every 4096
  // bytes. A lost, doubled or misplaced block therefore changes the content.
  std::string data(5 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);
  {
    Result<File> file = create_for_writing(at("out"));
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all(bytes_of(data)));
    EXPECT_EQ(*file->size(), data.size());
    Status closed = file->close();
    EXPECT_TRUE(closed) << closed.error();
    EXPECT_FALSE(file->is_open());
  }
  EXPECT_EQ(content_of("out"), data);
}

TEST_F(FsTest, NewFilesGetTheModeLeftByTheUmask) {
  // A known mask of 022 makes the expected 0644 independent of the shell's umask. The old mask is
  // put back before the loop inspects the files. st_mode & 0777 drops the file-type bits.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(create_for_writing(at("a")));
  ASSERT_TRUE(write_whole_file(at("b"), bytes_of("x")));
  ::umask(old_mask);
  for (const char* name : {"a", "b"}) {
    struct stat info;
    ASSERT_EQ(::stat(at(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
  }
}

TEST_F(FsTest, OperationsOnAMovedFromFileFailInsteadOfTouchingAnotherFile) {
  plant("data", "abc");
  Result<File> opened = open_for_reading(at("data"));
  ASSERT_TRUE(opened);
  File first = std::move(*opened);
  File second = std::move(first);
  // A moved-from File reports itself closed. Reading from it fails with EBADF rather than using
  // the descriptor number it once held, which could by then name another open file.
  EXPECT_FALSE(first.is_open());
  ASSERT_TRUE(second.is_open());

  std::vector<std::uint8_t> buffer(3);
  Result<std::size_t> from_empty = first.read(buffer);
  ASSERT_FALSE(from_empty);
  EXPECT_EQ(from_empty.error(), os_error_text(EBADF));
  EXPECT_EQ(*second.read(buffer), 3u);

  // Assigning over an open file closes the old one; the new one stays usable.
  plant("other", "xyz");
  Result<File> other = open_for_reading(at("other"));
  ASSERT_TRUE(other);
  second = std::move(*other);
  EXPECT_EQ(*second.read_at(0, buffer), 3u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "xyz");
}

// Does nothing. Installing any handler stops SIGALRM's default action, which ends the process, so
// the signal only interrupts the write.
extern "C" void ignore_alarm(int) {}

// A pipe takes a large write in pieces, and a signal that arrives meanwhile cuts
// the write short or makes it fail with EINTR; write_all must carry on in both
// cases and deliver every byte exactly once.
TEST(FileWriteAll, SurvivesShortAndInterruptedWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  File writer(ends[1]);

  struct sigaction alarm_action = {}, previous_action = {};
  alarm_action.sa_handler = ignore_alarm;  // no SA_RESTART: the write is interrupted
  ASSERT_EQ(::sigaction(SIGALRM, &alarm_action, &previous_action), 0);

  // Only this thread may take the alarm, so the reader is never interrupted.
  sigset_t alarm_only;
  // SIGALRM is blocked before the reader thread starts, so the reader inherits the blocked mask.
  // Unblocking it afterwards leaves the writing thread as the only one that can receive the alarm.
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  std::string received;
  std::thread reader([&] {
    std::vector<char> buffer(4096);
    for (;;) {
      ssize_t got = ::read(ends[0], buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      received.append(buffer.data(), static_cast<std::size_t>(got));
      // Each read takes at most 4096 bytes, so this yields about once per 256 KiB received. That
      // lets the pipe fill, so the writer meets short writes.
      if (received.size() % (256 * 1024) < 4096) std::this_thread::yield();
    }
    ::close(ends[0]);
  });
  ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);

  std::string data(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7) ^ (i >> 12));
  // Values are in microseconds: the first alarm comes after 1 ms, then one every 1 ms for as long
  // as write_all runs.
  itimerval every_ms = {{0, 1000}, {0, 1000}}, stopped = {};
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);
  Status written = writer.write_all(bytes_of(data));
  ::setitimer(ITIMER_REAL, &stopped, nullptr);
  ::sigaction(SIGALRM, &previous_action, nullptr);

  EXPECT_TRUE(written) << written.error();
  // Closing the write end is what lets the reader see end of file and leave its loop. Joining
  // before the close would wait for ever, and comparing before the join would race with the
  // reader's appends.
  EXPECT_TRUE(writer.close());
  reader.join();
  EXPECT_TRUE(received == data) << "received " << received.size() << " of " << data.size() << " bytes";
}

TEST_F(FsTest, WriteAllOnAReadOnlyFileReportsTheOsText) {
  plant("data", "abc");
  Result<File> file = open_for_reading(at("data"));
  ASSERT_TRUE(file);
  Status written = file->write_all(bytes_of("x"));
  ASSERT_FALSE(written);
  // A descriptor opened only for reading gives EBADF on write, reported as the OS text.
  EXPECT_EQ(written.error(), os_error_text(EBADF));
}

TEST_F(FsTest, WriteWholeFileReplacesContent) {
  plant("settings.json", "a much longer old content");
  ASSERT_TRUE(write_whole_file(at("settings.json"), bytes_of("{}")));
  EXPECT_EQ(content_of("settings.json"), "{}");
  // An empty span still creates the file, with no content.
  ASSERT_TRUE(write_whole_file(at("empty"), {}));
  EXPECT_EQ(content_of("empty"), "");
}

TEST_F(FsTest, WriteWholeFileRefusesAPlantedSymbolicLink) {
  plant("victim", "keep me");
  ASSERT_EQ(::symlink(at("victim").c_str(), at("settings.json").c_str()), 0);
  Status written = write_whole_file(at("settings.json"), bytes_of("overwritten"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            at("settings.json") + " is not a regular file (a folder, link, pipe or device is in its place)");
  // The link itself is refused with the layer's own sentence naming the path, and its target keeps
  // its content.
  EXPECT_EQ(content_of("victim"), "keep me");
}

TEST_F(FsTest, WriteWholeFileIntoAMissingFolderFails) {
  // Unlike create_folder_tree, a whole-file write makes no missing parents; the first missing
  // level gives ENOENT.
  Status written = write_whole_file(at("no/such/file"), bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), os_error_text(ENOENT));
}

TEST_F(FsTest, CreateFolderTreeMakesEveryMissingLevel) {
  // The same path twice shows that an existing folder is a success. The trailing slash, the
  // doubled slash and the "." component must all be accepted as ordinary levels.
  for (const std::string& path : {at("a/b/c"), at("a/b/c"), at("a/b/d/"), at("a//e/./f")}) {
    Status made = create_folder_tree(path);
    EXPECT_TRUE(made) << path << ": " << made.error();
    EXPECT_TRUE(stdfs::is_directory(path)) << path;
  }
}

TEST_F(FsTest, CreateFolderTreeOfTheEmptyPathCreatesNothing) {
  const stdfs::path before = stdfs::current_path();
  // Runs inside root_ so that anything the empty path created would show up there; is_empty proves
  // nothing was.
  stdfs::current_path(root_);
  Status made = create_folder_tree("");
  stdfs::current_path(before);
  EXPECT_TRUE(made);
  EXPECT_TRUE(stdfs::is_empty(root_));
}

TEST_F(FsTest, CreateFolderTreeOfARelativePathStartsInTheCurrentFolder) {
  const stdfs::path before = stdfs::current_path();
  stdfs::current_path(root_);
  Status made = create_folder_tree("x/y");
  stdfs::current_path(before);
  EXPECT_TRUE(made) << made.error();
  EXPECT_TRUE(stdfs::is_directory(root_ / "x" / "y"));
}

TEST_F(FsTest, CreateFolderTreeOverAFileFailsWithTheOsText) {
  plant("file", "x");
  struct Case {
    std::string path;
    int expected_errno;
  };
  // EEXIST when the last level is a file, and ENOTDIR as soon as a level above it is one, however
  // deep the path goes.
  const Case cases[] = {
      {at("file"), EEXIST},       // the folder itself is a file
      {at("file/sub"), ENOTDIR},  // a parent is a file
      {at("file/sub/deeper"), ENOTDIR},
  };
  for (const Case& c : cases) {
    Status made = create_folder_tree(c.path);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error(), os_error_text(c.expected_errno)) << c.path;
  }
}

TEST_F(FsTest, CreateFolderTreeStopsAtAFolderItMayNotWriteTo) {
  // root passes permission checks, so the refusal could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ASSERT_TRUE(create_folder_tree(at("locked")));
  ASSERT_EQ(::chmod(at("locked").c_str(), 0555), 0);
  // The mode is restored before any assertion, because an ASSERT returning early would leave a
  // folder TearDown cannot empty.
  Status made = create_folder_tree(at("locked/a/b"));
  ::chmod(at("locked").c_str(), 0755);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), os_error_text(EACCES));
}

// ConfinedFolder keeps the free functions' texts for what they report (as
// the tests above have them), and adds its own only for what they would have
// followed.
TEST_F(FsTest, AConfinedFolderMakesFoldersAndFilesBelowItAsTheFreeFunctionsDo) {
  ASSERT_TRUE(create_folder_tree(at("root")));
  Result<ConfinedFolder> root = open_confined_folder(at("root"));
  ASSERT_TRUE(root) << root.error();

  ASSERT_TRUE(root->create_folder_tree("a/b/c")) << "every missing level";
  ASSERT_TRUE(root->create_folder_tree("a/b/c")) << "an existing folder is no error";
  ASSERT_TRUE(root->create_folder_tree("")) << "the folder itself";
  EXPECT_TRUE(stdfs::is_directory(at("root/a/b/c")));

  // The longer old content must vanish, showing that create_for_writing truncates an existing file
  // just as the free function does.
  plant("root/a/old", "a much longer old content");
  for (const char* name : {"a/old", "a/b/new"}) {
    Result<File> file = root->create_for_writing(name);
    ASSERT_TRUE(file) << name << ": " << file.error();
    ASSERT_TRUE(file->write_all(bytes_of("fresh")));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(content_of(std::string("root/") + name), "fresh") << name;
  }

  // For paths that are the wrong kind, the texts match the free functions'. Only a path climbing
  // out with .. and an absolute path get the folder's own sentence, which names the path as given
  // and the folder. Checking at("x") afterwards shows neither escaped.
  const struct {
    const char* what;
    std::function<Status()> call;
    std::string error;
  } failures[] = {
      {"a folder where a file is", [&] { return root->create_folder_tree("a/old"); }, os_error_text(EEXIST)},
      {"a folder below a file", [&] { return root->create_folder_tree("a/old/x/y"); }, os_error_text(ENOTDIR)},
      {"a file below a file", [&] { return status_of(root->create_for_writing("a/old/x")); },
       os_error_text(ENOTDIR)},
      {"a file where a folder is", [&] { return status_of(root->create_for_writing("a/b")); },
       os_error_text(EISDIR)},
      {"a file in a missing folder", [&] { return status_of(root->create_for_writing("none/x")); },
       os_error_text(ENOENT)},
      {"the folder itself as a file", [&] { return status_of(root->create_for_writing("")); },
       os_error_text(EISDIR)},
      {"a path that climbs out", [&] { return root->create_folder_tree("a/../../x"); },
       "a/../../x is not a path inside " + at("root")},
      {"an absolute path", [&] { return status_of(root->create_for_writing(at("x"))); },
       at("x") + " is not a path inside " + at("root")},
  };
  for (const auto& f : failures) {
    Status got = f.call();
    ASSERT_FALSE(got) << f.what;
    EXPECT_EQ(got.error(), f.error) << f.what;
  }
  EXPECT_FALSE(stdfs::exists(at("x")));
}

TEST_F(FsTest, AConfinedFolderFollowsNoLinkBelowIt) {
  ASSERT_TRUE(create_folder_tree(at("root/sub")));
  ASSERT_TRUE(create_folder_tree(at("outside")));
  plant("outside/victim", "keep me");
  // Three links below root: one to a file outside, one dangling to a name outside, and one in a
  // subfolder pointing to the outside folder itself.
  ASSERT_EQ(::symlink(at("outside/victim").c_str(), at("root/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside/new").c_str(), at("root/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside").c_str(), at("root/sub/folder-link").c_str()), 0);
  Result<ConfinedFolder> root = open_confined_folder(at("root"));
  ASSERT_TRUE(root) << root.error();

  const auto link_text = [&](const std::string& link) {
    return at(link) + " is a symbolic link; nothing is written through it";
  };
  // Each case fails naming the first link on its path, whether the link is the last component or a
  // folder the path would pass through. This holds for folders and files alike.
  const struct {
    const char* relative;
    bool folder;
    std::string error;
  } cases[] = {
      {"file-link", false, link_text("root/file-link")},
      {"dangling", false, link_text("root/dangling")},
      {"sub/folder-link", false, link_text("root/sub/folder-link")},
      {"sub/folder-link/new", false, link_text("root/sub/folder-link")},
      {"sub/folder-link", true, link_text("root/sub/folder-link")},
      {"sub/folder-link/a/b", true, link_text("root/sub/folder-link")},
      {"dangling/a", true, link_text("root/dangling")},
  };
  for (const auto& c : cases) {
    const Status got =
        c.folder ? root->create_folder_tree(c.relative) : status_of(root->create_for_writing(c.relative));
    ASSERT_FALSE(got) << c.relative;
    EXPECT_EQ(got.error(), c.error) << c.relative;
  }
  EXPECT_EQ(content_of("outside/victim"), "keep me");
  // outside still holds only victim, so neither the dangling link's target "new" nor anything
  // under the folder link was created.
  EXPECT_EQ(stdfs::directory_iterator(at("outside"))->path().filename(), "victim");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(at("outside")), stdfs::directory_iterator()), 1);
}

TEST_F(FsTest, AConfinedFolderWritesIntoNothingButAPlainFile) {
  ASSERT_TRUE(create_folder_tree(at("root")));
  // Opened for writing, a FIFO would wait for a reader for ever.
  ASSERT_EQ(::mkfifo(at("root/fifo").c_str(), 0666), 0);
  Result<ConfinedFolder> root = open_confined_folder(at("root"));
  ASSERT_TRUE(root) << root.error();
  Result<File> file = root->create_for_writing("fifo");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), os_error_text(ENXIO)) << "no reader: the open fails at once";

  // With a reader the open succeeds, and the FIFO is still no file.
  const int reader = ::open(at("root/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // With a reader present the open would succeed, so this second attempt checks the refusal by
  // file type. The reader is closed only after the call.
  file = root->create_for_writing("fifo");
  ::close(reader);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), at("root/fifo") + " is not a plain file; nothing is written to it");
}

TEST_F(FsTest, AConfinedFolderIsOpenedAsGivenEvenThroughALink) {
  ASSERT_TRUE(create_folder_tree(at("real")));
  ASSERT_EQ(::symlink(at("real").c_str(), at("chosen").c_str()), 0);
  // The folder's own path may pass through a link; the previous test shows that links below it are
  // refused.
  Result<ConfinedFolder> root = open_confined_folder(at("chosen"));
  ASSERT_TRUE(root) << root.error();
  ASSERT_TRUE(root->create_folder_tree("a"));
  EXPECT_TRUE(stdfs::is_directory(at("real/a")));

  plant("file", "x");
  // A missing folder gives ENOENT and a file in its place gives ENOTDIR, both as OS texts.
  for (const auto& [path, code] : {std::pair{at("missing"), ENOENT}, std::pair{at("file"), ENOTDIR}}) {
    Result<ConfinedFolder> refused = open_confined_folder(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), os_error_text(code)) << path;
  }
}

}  // namespace
}  // namespace platform
