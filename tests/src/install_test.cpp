#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/sha256.h"
#include "src/commands.h"
#include "tests/net/loopback_server.h"
#include "tests/support/fake_programs.h"
#include "tests/src/install_zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::Json;
using testzip::Entry;
using testzip::folder;
using testzip::Method;

constexpr const char* kMismatch = "The downloaded archive does not match its expected SHA-256 digest";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string digest_of(const std::vector<std::uint8_t>& bytes) { return platform::sha256_hex(bytes).value(); }

// What a folder holds: relative path -> file content, or nothing for a folder.
using Tree = std::map<std::string, std::optional<std::string>>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    if (item.is_directory()) {
      tree[relative] = std::nullopt;
    } else {
      tree[relative] = read_text(item.path());
    }
  }
  return tree;
}

// The paths this process holds open right now.
std::vector<std::string> open_paths() {
  std::vector<std::string> paths;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error) paths.push_back(target.string());
  }
  return paths;
}

struct Recorder : host::EventEmitter {
  std::vector<std::pair<std::string, Json>> events;
  std::function<void(std::string_view)> on_event;

  void emit_event(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
    if (on_event) on_event(event);
  }
  std::vector<int> progress() const {
    std::vector<int> values;
    for (const auto& [name, payload] : events) {
      if (name == "install_progress") {
        EXPECT_TRUE(payload.is_number_unsigned()) << payload.dump();
        values.push_back(payload.get<int>());
      }
    }
    return values;
  }
  std::vector<Json> completions() const {
    std::vector<Json> payloads;
    for (const auto& [name, payload] : events) {
      if (name == "install_complete") payloads.push_back(payload);
    }
    return payloads;
  }
};

// Serves whatever archive the test last set at every address it is asked for.
class ArchiveServer {
 public:
  ArchiveServer()
      : server_([this](const testnet::Request&, testnet::Connection& c) {
          std::lock_guard lock(mutex_);
          c.send(testnet::http_answer(status_, body_));
        }) {}
  void serve(const std::vector<std::uint8_t>& bytes, int status = 200) {
    std::lock_guard lock(mutex_);
    body_.assign(bytes.begin(), bytes.end());
    status_ = status;
  }
  std::string url() const { return server_.url("/app-5.zip"); }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  std::mutex mutex_;
  std::string body_;
  int status_ = 200;
  testnet::LoopbackServer server_;
};

// Every test gets a folder of its own, which also holds its cache folder, so
// that the saved archive lands where the test can look at it.
class InstallApp : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/install-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    cache_env_.emplace("XDG_CACHE_HOME", (root_ / "cache").string());
    install_ = root_ / "Corlix Mail";
  }
  void TearDown() override {
    cache_env_.reset();
    fs::remove_all(root_);
  }

  fs::path saved_archive() const { return root_ / "cache" / "corlix-mail-setup" / "app-5.zip"; }

  // Serves `archive` and installs it, expecting its own digest.
  platform::Status install(const std::vector<std::uint8_t>& archive, const std::string& path) {
    server_.serve(archive);
    return install_expecting(digest_of(archive), path);
  }
  platform::Status install_expecting(const std::string& digest, const std::string& path,
                                     std::stop_token stop = {}) {
    // The program's own limits: no test here is about a deadline.
    const installer::ArchiveSource source{server_.url(), digest, net::Limits{}};
    return installer::install_app(host::AppHandle(&recorder_), path, source, std::move(stop));
  }

  fs::path root_;
  fs::path install_;
  std::optional<testsupport::ScopedEnv> cache_env_;
  ArchiveServer server_;
  Recorder recorder_;
};

TEST_F(InstallApp, ExtractsTheArchiveTreeAndReportsTheFolderTextUnchanged) {
  const std::vector<Entry> entries{
      folder("bin/"),
      {"bin/app.txt", std::string(5000, 'x') + "end", Method::deflate},
      {"a/b/c.txt", "deep, no folder entries before it", Method::stored},
      {"../notes.txt", "climbs out", Method::deflate},
      {"D:\\x\\y.txt", "drive and backslashes", Method::stored},
      {"/abs/path", "rooted", Method::stored},
      {"empty\\", "", Method::stored},
  };
  // A trailing separator must come back as it was sent.
  const std::string path = install_.string() + "/";
  platform::Status done = install(testzip::make_zip(entries), path);
  ASSERT_TRUE(done.ok()) << done.error();

  const Tree expected{
      {"bin", std::nullopt},
      {"bin/app.txt", std::string(5000, 'x') + "end"},
      {"a", std::nullopt},
      {"a/b", std::nullopt},
      {"a/b/c.txt", "deep, no folder entries before it"},
      {"notes.txt", "climbs out"},
      {"x", std::nullopt},
      {"x/y.txt", "drive and backslashes"},
      {"abs", std::nullopt},
      {"abs/path", "rooted"},
      {"empty", ""},
  };
  EXPECT_EQ(tree_of(install_), expected);
  EXPECT_EQ(recorder_.progress(), (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));
  ASSERT_EQ(recorder_.completions().size(), 1u);
  EXPECT_EQ(recorder_.completions()[0], Json(path));
  EXPECT_EQ(recorder_.events.back().first, "install_complete");
}

TEST_F(InstallApp, ProgressPerEntryCount) {
  const struct {
    std::size_t entries;
    std::map<std::size_t, int> at;  // event index -> percentage
  } cases[] = {
      {1, {{0, 100}}},
      {3, {{0, 33}, {1, 66}, {2, 100}}},
      {200, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {99, 50}, {198, 99}, {199, 100}}},
  };
  for (const auto& c : cases) {
    recorder_.events.clear();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < c.entries; ++i) entries.push_back({"f" + std::to_string(i), "", Method::stored});
    platform::Status done = install(testzip::make_zip(entries), install_.string());
    ASSERT_TRUE(done.ok()) << done.error();
    const std::vector<int> progress = recorder_.progress();
    ASSERT_EQ(progress.size(), c.entries);
    for (const auto& [index, value] : c.at) EXPECT_EQ(progress[index], value) << c.entries << " entries, #" << index;
    EXPECT_EQ(recorder_.completions().size(), 1u);
  }
}

TEST_F(InstallApp, AnEmptyArchiveCreatesTheFolderAndCompletes) {
  platform::Status done = install(testzip::make_zip({}), install_.string());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(fs::is_directory(install_));
  EXPECT_TRUE(fs::is_empty(install_));
  EXPECT_TRUE(recorder_.progress().empty());
  EXPECT_EQ(recorder_.completions(), std::vector<Json>{Json(install_.string())});
}

TEST_F(InstallApp, AnErrorPageIsSavedButNeverExtracted) {
  const std::string page = "<html><body>404 Not Found</body></html>";
  server_.serve(std::vector<std::uint8_t>(page.begin(), page.end()), 404);
  platform::Status done = install_expecting(digest_of(testzip::make_zip({})), install_.string());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), kMismatch);
  EXPECT_EQ(read_text(saved_archive()), page);
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(InstallApp, TheExpectedDigestMustBeSixtyFourHexDigitsInEitherCase) {
  const auto archive = testzip::make_zip({{"a.txt", "a", Method::stored}});
  server_.serve(archive);
  std::string upper = digest_of(archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  platform::Status done = install_expecting(upper, install_.string());
  EXPECT_TRUE(done.ok()) << done.error();

  const std::string right = digest_of(archive);
  for (const std::string& setting : {std::string(), right.substr(1), right + "0", " " + right.substr(1),
                                     right.substr(0, 63) + "g", std::string(64, '0')}) {
    fs::remove_all(install_);
    recorder_.events.clear();
    platform::Status refused = install_expecting(setting, install_.string());
    ASSERT_FALSE(refused.ok()) << setting;
    EXPECT_EQ(refused.error(), kMismatch) << setting;
    EXPECT_FALSE(fs::exists(install_)) << setting;
    EXPECT_TRUE(recorder_.events.empty()) << setting;
  }
}

TEST_F(InstallApp, ADownloadFailureIsTheClientsText) {
  installer::ArchiveSource source{"http://127.0.0.1:" + std::to_string(testnet::unused_port()) + "/app-5.zip",
                                  std::string(64, '0'), net::Limits{}};
  platform::Status done = installer::install_app(host::AppHandle(&recorder_), install_.string(), source);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "error sending request for url (" + source.url + ")");
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(InstallApp, AnythingButAZipIsTheReadersText) {
  const std::string text = "not an archive at all";
  platform::Status done = install(std::vector<std::uint8_t>(text.begin(), text.end()), install_.string());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "invalid Zip archive: Could not find EOCD");
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(InstallApp, EmptyOrRelativeFoldersAreRefusedBeforeAnyDownload) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"", "The install folder is empty"},
      {"Corlix Mail", "The install folder must be an absolute path"},
      {"./Corlix Mail", "The install folder must be an absolute path"},
      {"C:\\Users\\me\\Corlix Mail", "The install folder must be an absolute path"},
  };
  server_.serve(testzip::make_zip({}));
  for (const auto& c : cases) {
    platform::Status done = install_expecting(digest_of(testzip::make_zip({})), c.path);
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_TRUE(recorder_.events.empty());
}

TEST_F(InstallApp, ASecondCallDownloadsAgainAndOverwritesEverything) {
  const auto first = testzip::make_zip({folder("d/"), {"d/a.txt", "first a, longer"}, {"b.txt", "first b"}});
  const auto second = testzip::make_zip({folder("d/"), {"d/a.txt", "second"}, {"b.txt", "second b"}});
  ASSERT_TRUE(install(first, install_.string()).ok());
  write_text(install_ / "mine.txt", "not in the archive");
  platform::Status done = install(second, install_.string());
  ASSERT_TRUE(done.ok()) << done.error();

  const Tree expected{
      {"d", std::nullopt}, {"d/a.txt", "second"}, {"b.txt", "second b"}, {"mine.txt", "not in the archive"}};
  EXPECT_EQ(tree_of(install_), expected);
  EXPECT_EQ(read_text(saved_archive()), std::string(second.begin(), second.end()));
  EXPECT_EQ(recorder_.completions().size(), 2u);
}

TEST_F(InstallApp, AFailingEntryStopsWithTheOsTextAndNoEventOfItsOwn) {
  // Root ignores file permissions, so the failures used are ones that hold
  // for every user: a file where a folder is, and a folder where a file is.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    std::function<void(const fs::path&)> prepare;
    std::string error;
    std::size_t events;  // of the entries before the failing one
  } cases[] = {
      {"a file entry where a folder is",
       {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}},
       [](const fs::path& p) { fs::create_directories(p / "b.txt"); },
       platform::os_error_text(EISDIR), 1},
      {"a folder entry where a file is",
       {{"a.txt", "a"}, folder("b.txt/"), {"c.txt", "c"}},
       [](const fs::path& p) {
         fs::create_directories(p);
         write_text(p / "b.txt", "old");
       },
       platform::os_error_text(EEXIST), 1},
      {"a file whose folder is a file",
       {{"a.txt", "a"}, {"b.txt/inner", "b"}, {"c.txt", "c"}},
       [](const fs::path& p) {
         fs::create_directories(p);
         write_text(p / "b.txt", "old");
       },
       platform::os_error_text(EEXIST), 1},
      {"a backslash name is a file, not a folder",
       {{"a.txt", "a"}, folder("b.txt/"), {"b.txt\\", ""}, {"c.txt", "c"}},
       [](const fs::path&) {},
       platform::os_error_text(EISDIR), 2},
  };
  for (const auto& c : cases) {
    fs::remove_all(install_);
    recorder_.events.clear();
    c.prepare(install_);
    platform::Status done = install(testzip::make_zip(c.entries), install_.string());
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_EQ(read_text(install_ / "a.txt"), "a") << c.what;
    EXPECT_FALSE(fs::exists(install_ / "c.txt")) << c.what;
    EXPECT_EQ(recorder_.progress().size(), c.events) << c.what;
    EXPECT_TRUE(recorder_.completions().empty()) << c.what;
  }
}

TEST_F(InstallApp, AWrongCrcKeepsTheDecodedBytesAndFails) {
  const std::string content = std::string(20000, 'q') + "tail";
  const auto archive = testzip::make_zip({{"a.txt", "a"}, {"bad.bin", content, Method::deflate, true}, {"c.txt", "c"}});
  platform::Status done = install(archive, install_.string());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Invalid checksum");
  EXPECT_EQ(read_text(install_ / "bad.bin"), content);
  EXPECT_FALSE(fs::exists(install_ / "c.txt"));
  EXPECT_EQ(recorder_.progress(), std::vector<int>{33});
  EXPECT_TRUE(recorder_.completions().empty());
}

TEST_F(InstallApp, EachFileIsClosedBeforeItsEventAndTheArchiveUntilTheEnd) {
  const auto archive = testzip::make_zip({{"a.txt", "a"}, folder("d/"), {"d/b.txt", "b"}});
  const std::string archive_path = fs::weakly_canonical(saved_archive()).string();
  const std::string install_prefix = install_.string() + "/";
  std::vector<std::string> open_outputs;
  bool archive_open_at_complete = false;
  recorder_.on_event = [&](std::string_view event) {
    for (const std::string& path : open_paths()) {
      if (path.starts_with(install_prefix)) open_outputs.push_back(path);
      if (event == "install_complete" && path == archive_path) archive_open_at_complete = true;
    }
  };
  platform::Status done = install(archive, install_.string());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(open_outputs.empty()) << open_outputs.front();
  EXPECT_TRUE(archive_open_at_complete);
  for (const std::string& path : open_paths()) EXPECT_NE(path, archive_path) << "still open after the call";
}

TEST_F(InstallApp, AStopEndsTheExtractionAfterTheEntryBeingWritten) {
  std::vector<Entry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({"f" + std::to_string(i), std::string(300000, 'a' + i), Method::deflate});
  const auto archive = testzip::make_zip(entries);
  server_.serve(archive);
  std::stop_source stop;
  recorder_.on_event = [&](std::string_view) {
    if (recorder_.events.size() == 2) stop.request_stop();
  };
  platform::Status done = install_expecting(digest_of(archive), install_.string(), stop.get_token());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "The installation was stopped");
  // What was written before the stop stays, whole.
  EXPECT_EQ(tree_of(install_), (Tree{{"f0", std::string(300000, 'a')}, {"f1", std::string(300000, 'b')}}));
  EXPECT_EQ(recorder_.progress(), (std::vector<int>{20, 40}));
  EXPECT_TRUE(recorder_.completions().empty());
}

TEST_F(InstallApp, AStopBeforeTheExtractionCreatesNothing) {
  const auto archive = testzip::make_zip({{"a.txt", "a"}});
  server_.serve(archive);
  std::stop_source stop;
  stop.request_stop();
  platform::Status done = install_expecting(digest_of(archive), install_.string(), stop.get_token());
  ASSERT_FALSE(done.ok());
  // Abandoned in the download, or looked at once the body is in.
  EXPECT_TRUE(done.error() == net::kStoppedText || done.error() == "The installation was stopped") << done.error();
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_TRUE(recorder_.events.empty());
}

// Someone who may write into the install folder plants symbolic links there
// that lead outside it. No entry is written through one, wherever it stands on
// the entry's path and whenever it was planted; the entries before it are
// extracted, and the install stops there with a text naming the link.
TEST_F(InstallApp, NothingIsExtractedThroughALinkPlantedInTheInstallFolder) {
  const fs::path outside = root_ / "outside";
  const auto plant = [this](const char* name, const fs::path& target) {
    fs::create_directories(install_);
    fs::create_symlink(target, install_ / name);
  };
  const struct {
    const char* what;
    std::vector<Entry> entries;
    std::function<void()> prepare;
    const char* link;  // inside the install folder
    std::size_t events;
  } cases[] = {
      {"a link named like a file entry",
       {{"first.txt", "1"}, {"victim.txt", "overwritten"}},
       [&] { plant("victim.txt", outside / "victim.txt"); }, "victim.txt", 1},
      {"a dangling link named like a file entry",
       {{"first.txt", "1"}, {"made.txt", "created outside"}},
       [&] { plant("made.txt", outside / "made.txt"); }, "made.txt", 1},
      {"a link to a folder named like a file entry",
       {{"first.txt", "1"}, {"victim.txt", "into a folder"}},
       [&] { plant("victim.txt", outside); }, "victim.txt", 1},
      {"a linked folder named like a folder entry",
       {{"first.txt", "1"}, folder("bin/"), {"bin/app.txt", "app"}},
       [&] { plant("bin", outside); }, "bin", 1},
      {"a linked folder that file entries go into",
       {{"first.txt", "1"}, {"bin/app.txt", "app"}},
       [&] { plant("bin", outside); }, "bin", 1},
      {"a linked folder on the way",
       {{"first.txt", "1"}, {"a/b/c.txt", "deep"}},
       [&] { plant("a", outside); }, "a", 1},
      {"a dangling link on the way",
       {{"first.txt", "1"}, {"a/b/c.txt", "deep"}},
       [&] { plant("a", outside / "missing"); }, "a", 1},
      {"a link deeper down on the way",
       {{"first.txt", "1"}, {"a/b/c/d.txt", "deep"}},
       [&] {
         fs::create_directories(install_ / "a");
         fs::create_directory_symlink(outside, install_ / "a" / "b");
       },
       "a/b", 1},
  };
  for (const auto& c : cases) {
    fs::remove_all(install_);
    fs::remove_all(outside);
    fs::create_directories(outside);
    write_text(outside / "victim.txt", "keep me");
    recorder_.events.clear();
    c.prepare();

    platform::Status done = install(testzip::make_zip(c.entries), install_.string());
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(done.error(), (install_ / c.link).string() + " is a symbolic link; nothing is written through it")
        << c.what;
    EXPECT_EQ(tree_of(outside), (Tree{{"victim.txt", "keep me"}})) << c.what;
    EXPECT_TRUE(fs::is_symlink(install_ / c.link)) << c.what << ": the link is left as it was";
    EXPECT_EQ(read_text(install_ / "first.txt"), "1") << c.what;
    EXPECT_EQ(recorder_.progress().size(), c.events) << c.what;
    EXPECT_TRUE(recorder_.completions().empty()) << c.what;
  }
}

// A folder swapped for a link while the install runs (here: once the entry
// before is done) is met as the link it has become.
TEST_F(InstallApp, AFolderSwappedForALinkDuringTheInstallIsNotFollowed) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  const auto archive = testzip::make_zip({folder("d/"), {"d/x.txt", "x"}});
  recorder_.on_event = [&](std::string_view event) {
    if (event != "install_progress" || recorder_.progress().size() != 1) return;
    fs::remove(install_ / "d");
    fs::create_directory_symlink(outside, install_ / "d");
  };
  platform::Status done = install(archive, install_.string());
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), (install_ / "d").string() + " is a symbolic link; nothing is written through it");
  EXPECT_TRUE(fs::is_empty(outside));
}

// A link in the install folder's own path is the choice of whoever chose the
// folder: it is followed, as any path the user gives is.
TEST_F(InstallApp, ALinkInTheInstallFoldersOwnPathIsFollowed) {
  const fs::path real = root_ / "real";
  fs::create_directories(real / "Corlix Mail");
  fs::create_directory_symlink(real, root_ / "via-link");
  platform::Status done =
      install(testzip::make_zip({{"a/b.txt", "b"}}), (root_ / "via-link" / "Corlix Mail").string());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_text(real / "Corlix Mail" / "a" / "b.txt"), "b");
}

// The digest is computed over the body in memory, and that body is what is
// extracted: rewriting the saved copy after the check changes nothing.
TEST_F(InstallApp, TheVerifiedBytesAreExtractedWhateverHappensToTheSavedCopy) {
  // Stored entries of equal sizes, so that the rewritten copy is a valid
  // archive of the same layout with other contents.
  const auto verified = testzip::make_zip(
      {{"a.txt", "verified a", Method::stored}, {"b.txt", "verified b", Method::stored}, {"c.txt", "verified c", Method::stored}});
  const auto tampered = testzip::make_zip(
      {{"a.txt", "tampered a", Method::stored}, {"b.txt", "tampered b", Method::stored}, {"c.txt", "tampered c", Method::stored}});
  ASSERT_EQ(verified.size(), tampered.size());
  recorder_.on_event = [&](std::string_view event) {
    if (event != "install_progress" || recorder_.progress().size() != 1) return;
    // In place, in the very file the install holds open.
    std::fstream copy(saved_archive(), std::ios::in | std::ios::out | std::ios::binary);
    copy.write(reinterpret_cast<const char*>(tampered.data()), static_cast<std::streamsize>(tampered.size()));
  };
  platform::Status done = install(verified, install_.string());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_text(saved_archive()), std::string(tampered.begin(), tampered.end())) << "the copy was rewritten";
  EXPECT_EQ(tree_of(install_), (Tree{{"a.txt", "verified a"}, {"b.txt", "verified b"}, {"c.txt", "verified c"}}));
}

// Only a regular file at the archive path is replaced. A pipe would hold the
// open until someone reads it; the call must come back with a text instead.
TEST_F(InstallApp, AnythingButARegularFileAtTheArchivePathIsRefusedWithoutBlocking) {
  const auto archive = testzip::make_zip({{"a.txt", "a"}});
  const fs::path victim = root_ / "victim.txt";
  // Each plants its kind at the path; false when this machine does not let it.
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> plant;
  } cases[] = {
      {"a link to a file", [&](const fs::path& at) { return symlink(victim.c_str(), at.c_str()) == 0; }},
      {"a dangling link", [&](const fs::path& at) { return symlink("nowhere", at.c_str()) == 0; }},
      {"a pipe", [](const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; }},
      {"a folder", [](const fs::path& at) { return mkdir(at.c_str(), 0700) == 0; }},
      {"a device", [](const fs::path& at) { return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(victim, "keep me");
    const auto temp = platform::temp_folder();
    ASSERT_TRUE(temp.ok()) << temp.error();
    const fs::path at = saved_archive();
    if (!c.plant(at)) {
      // Only making a device node may be beyond this machine's rights.
      ASSERT_EQ(std::string(c.what), "a device") << std::strerror(errno);
      continue;
    }

    auto running = std::async(std::launch::async, [&] { return install(archive, install_.string()); });
    if (running.wait_for(60s) != std::future_status::ready) {
      // Let the blocked open go before failing, or the test would hang on; the
      // small archive fits the pipe's buffer while the reader stays open.
      const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
      running.wait();
      ::close(reader);
      FAIL() << "the installation blocked on " << c.what;
    }
    const platform::Status done = running.get();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), at.string() + " is not a regular file (a folder, link, pipe or device is in its place)");
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_FALSE(fs::exists(install_));
    fs::remove_all(at);
  }
}

// platform::temp_folder on POSIX: a folder of our own inside the user's cache
// folder, trusted only while nobody else can have put anything into it.
TEST_F(InstallApp, TheTemporaryFolderIsPrivateToTheUser) {
  const fs::path expected = saved_archive().parent_path();
  auto made = platform::temp_folder();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, expected.string());
  struct stat info {};
  ASSERT_EQ(lstat(made->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(lstat(expected.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "a missing cache folder is made private as well";
  EXPECT_EQ(platform::temp_folder().value(), *made) << "a second call accepts the folder it made";

  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  // Nobody's user id: stands for another local user (the tests run as root).
  constexpr uid_t kOtherUser = 65534;
  const struct {
    const char* what;
    std::function<void()> plant;
  } refused[] = {
      {"a link in its place", [&] { fs::create_directory_symlink(elsewhere, expected); }},
      {"a file in its place", [&] { write_text(expected, ""); }},
      {"a folder others may enter", [&] {
         fs::create_directory(expected);
         chmod(expected.c_str(), 0755);
       }},
      {"a private folder of another user", [&] {
         fs::create_directory(expected);
         chmod(expected.c_str(), 0700);
         ASSERT_EQ(chown(expected.c_str(), kOtherUser, kOtherUser), 0);
       }},
  };
  for (const auto& r : refused) {
    fs::remove_all(expected);
    r.plant();
    auto got = platform::temp_folder();
    ASSERT_FALSE(got.ok()) << r.what;
    EXPECT_NE(got.error().find(expected.string()), std::string::npos) << got.error();
  }
  fs::remove_all(expected);

  // Another user who made the old shared name first under $TMPDIR shuts
  // nobody out any more: the shared folder is not used at all.
  testsupport::ScopedEnv tmpdir("TMPDIR", root_.string());
  const fs::path shared = root_ / ("corlix-mail-setup-" + std::to_string(geteuid()));
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(platform::temp_folder().value(), expected.string());

  // A relative XDG_CACHE_HOME is not a place; ~/.cache is used instead, and
  // without a home either there is none.
  const fs::path home = root_ / "home";
  fs::create_directory(home);
  testsupport::ScopedEnv relative_cache("XDG_CACHE_HOME", "relative/cache");
  {
    testsupport::ScopedEnv home_env("HOME", home.string() + "/");
    EXPECT_EQ(platform::temp_folder().value(), (home / ".cache" / "corlix-mail-setup").string());
  }
  testsupport::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(platform::temp_folder().error(),
            "The user's cache folder is unknown: neither XDG_CACHE_HOME nor HOME names an absolute folder");
}

}  // namespace

#ifdef INSTALLER_DEMO_ARCHIVE
namespace {

// The archive the build makes for scripts/run, through the whole command: its
// stored, deflate, bzip2 and LZMA entries all come out whole.
TEST_F(InstallApp, InstallsTheDemoArchive) {
  const std::string bytes = read_text(INSTALLER_DEMO_ARCHIVE);
  ASSERT_FALSE(bytes.empty());
  platform::Status done = install(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), install_.string());
  ASSERT_TRUE(done.ok()) << done.error();

  std::vector<std::string> paths;
  for (const auto& [path, content] : tree_of(install_)) paths.push_back(path);
  const std::vector<std::string> expected{
      "Corlix Mail.exe",  "LICENSE.txt",         "Uninstaller.exe",
      "locales",          "locales/de-DE.json",  "locales/en-US.json",
      "locales/ru-RU.json", "resources",         "resources/app.pak",
      "resources/config", "resources/config/defaults.json", "resources/icons",
      "resources/icons/mail.svg", "resources/icons/tray.svg", "version.txt"};
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(read_text(install_ / "version.txt"), "5.0.0");
  EXPECT_EQ(read_text(install_ / "Corlix Mail.exe").substr(0, 2), "MZ");
  EXPECT_EQ(recorder_.progress().size(), 15u);
}

}  // namespace
#endif
