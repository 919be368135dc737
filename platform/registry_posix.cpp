// The current user's registry hive, kept in one text file:
//
//   $XDG_CONFIG_HOME/corlix-mail-setup/hkcu-registry
//   ($HOME/.config/... when XDG_CONFIG_HOME is unset or not absolute)
//
// File format, UTF-8, one item per line, each line ending in a line feed:
//
//   ; a comment, ignored (so is an empty line)
//   [Software\Microsoft\Windows\CurrentVersion\Run]
//   "Corlix Mail"="/home/user/.local/share/Corlix Mail/Corlix Mail.exe"
//
// - "[path]" is a key: its whole path below the hive's root, components
//   separated by "\" as in Windows, written as it stands ("[]" is the root).
//   Every key that exists has its line, values or not; a key exists only if
//   it is listed. Key names never hold a line break: keys are never created
//   here, only listed by a file or by the set every hive starts with.
// - "name"="data" is a string value (REG_SZ) of the key above it. Inside the
//   quotation marks, \\ is a backslash, \" a quotation mark, \n a line feed,
//   \r a carriage return, \t a tab and \xHH any other byte below 0x20 or 0x7F;
//   every other byte stands for itself. So any text round-trips, line breaks
//   and quotation marks included.
//
// Key and value names compare without regard to case, as Windows does.
// While no file exists the hive holds the keys that every Windows user hive
// has; the first write stores them with it.
//
// A write replaces the whole file: a new file "hkcu-registry.tmp-XXXXXX" in
// the same folder, renamed over the old one, so a reader sees the old file or
// the new one, never a mix. Writers in any process take an exclusive lock on
// "hkcu-registry.lock" for their read-change-replace, so none loses another's
// value; under that lock no other write is under way, so every other name
// beginning with "hkcu-registry." is what an interrupted write left, and goes.
// As with the Windows registry, a write is not forced to disk at once (a
// flush per value would cost milliseconds each).
//
// The hive last read or written stays in memory with its file held open; it
// is read again only when the file at the path is another one (or was
// changed in place), so a run of writes does not parse the file each time.

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr const char* kHiveFolder = "corlix-mail-setup";
constexpr const char* kHiveFile = "hkcu-registry";
constexpr const char* kLockFile = "hkcu-registry.lock";
constexpr const char* kTempPattern = "hkcu-registry.tmp-XXXXXX";

// Windows reports a missing key as ERROR_FILE_NOT_FOUND (2); so do we, and for
// a hive that has no place to live either.
constexpr int kNotFound = ENOENT;
static_assert(kNotFound == 2);

// The keys that every Windows user hive has from the start.
constexpr const char* kStandardKeys[] = {
    "",
    "AppEvents",
    "Console",
    "Control Panel",
    "Environment",
    "Keyboard Layout",
    "Network",
    "Printers",
    "Software",
    "Software\\Classes",
    "Software\\Microsoft",
    "Software\\Microsoft\\Windows",
    "Software\\Microsoft\\Windows\\CurrentVersion",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "System",
};

// Windows folds names to upper case one UTF-16 unit at a time with the
// Unicode case table; towupper_l under a UTF-8 locale has that table.
locale_t utf8_ctype() {
  static locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

std::u16string folded(std::string_view name) {
  std::u16string units = utf8_to_utf16(name);
  locale_t locale = utf8_ctype();
  for (char16_t& unit : units) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    if (locale != static_cast<locale_t>(0)) {
      unit = static_cast<char16_t>(::towupper_l(unit, locale));
    } else if (unit >= u'a' && unit <= u'z') {
      unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
  }
  return units;
}

struct Value {
  std::string name;
  std::string data;
  std::string line;  // its line in the file, kept so that a store only joins lines
};

// Items in file order, found by their folded names.
template <typename Item>
class Named {
 public:
  Item* find(std::string_view name) {
    const auto at = index_.find(folded(name));
    return at == index_.end() ? nullptr : &items_[at->second];
  }
  Item& add(std::string_view name, Item item) {
    index_.emplace(folded(name), items_.size());
    items_.push_back(std::move(item));
    return items_.back();
  }
  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
  std::unordered_map<std::u16string, std::size_t> index_;
};

struct Key {
  std::string path;
  Named<Value> values;
};

struct Hive {
  Named<Key> keys;
};

// One load-change-store at a time within the process; the file lock keeps
// other processes out.
std::mutex hive_mutex;

Key* find_key(Hive& hive, std::string_view path) { return hive.keys.find(path); }

Key& add_key(Hive& hive, std::string_view path) { return hive.keys.add(path, Key{std::string(path), {}}); }

Hive standard_hive() {
  Hive hive;
  for (const char* path : kStandardKeys) add_key(hive, path);
  return hive;
}

std::string config_folder_or_empty() {
  const char* xdg = ::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = ::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  std::string folder = home;
  if (folder.back() != '/') folder += '/';
  return folder + ".config";
}

struct HiveLocation {
  std::string folder;
  std::string file;
};

Result<HiveLocation> hive_location() {
  std::string config = config_folder_or_empty();
  if (config.empty()) return Err{os_error_text(kNotFound)};
  if (config.back() != '/') config += '/';
  std::string folder = config + kHiveFolder;
  return HiveLocation{folder, folder + "/" + kHiveFile};
}

// --- text form ----------------------------------------------------------------

// The characters written as a backslash and a letter, both ways.
struct Escape {
  char raw;
  char letter;
};
constexpr Escape kEscapes[] = {{'\\', '\\'}, {'"', '"'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};

// The entry whose `side` (raw or letter) is `c`, if any.
const Escape* find_escape(char Escape::*side, char c) {
  for (const auto& e : kEscapes) {
    if (e.*side == c) return &e;
  }
  return nullptr;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (const Escape* e = find_escape(&Escape::raw, c)) {
      out += '\\';
      out += e->letter;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string value_line(std::string_view name, std::string_view data) {
  std::string line;
  append_quoted(line, name);
  line += '=';
  append_quoted(line, data);
  line += '\n';
  return line;
}

// Sets a value; `line` is its line as the file has it, when it comes from one.
// A name that exists keeps the spelling it has.
void set_value(Key& key, std::string_view name, std::string data, std::optional<std::string> line = {}) {
  Value* value = key.values.find(name);
  const bool added = value == nullptr;
  if (added) value = &key.values.add(name, Value{std::string(name), {}, {}});
  value->line = line && added ? std::move(*line) : value_line(value->name, data);
  value->data = std::move(data);
}

// Reads one quoted text starting at `pos`; leaves `pos` after its closing
// quotation mark. False when the text is not well formed.
bool read_quoted(std::string_view line, std::size_t& pos, std::string& out) {
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= line.size()) return false;
    char letter = line[pos++];
    if (const Escape* e = find_escape(&Escape::letter, letter)) {
      out += e->raw;
      continue;
    }
    if (letter != 'x' || pos + 2 > line.size()) return false;
    int hi = hex_digit_value(line[pos]);
    int lo = hex_digit_value(line[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    pos += 2;
  }
  return false;
}

std::string to_text(const Hive& hive) {
  std::string text = "; The current user's registry hive of Corlix Mail Setup.\n";
  for (const auto& key : hive.keys.items()) {
    text += '[';
    text += key.path;
    text += "]\n";
    for (const auto& value : key.values.items()) text += value.line;
  }
  return text;
}

// A file we cannot read whole is refused rather than half understood: the
// next write would otherwise drop what was not understood.
Result<Hive> from_text(std::string_view text) {
  const Err damaged{os_error_text(EBADMSG)};
  Hive hive;
  Key* current = nullptr;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 2) return damaged;
      std::string_view path = line.substr(1, line.size() - 2);
      current = find_key(hive, path);
      if (current == nullptr) current = &add_key(hive, path);
      continue;
    }
    Value value;
    std::size_t pos = 0;
    if (current == nullptr || !read_quoted(line, pos, value.name) || pos >= line.size() ||
        line[pos++] != '=' || !read_quoted(line, pos, value.data) || pos != line.size()) {
      return damaged;
    }
    set_value(*current, value.name, std::move(value.data), std::string(line) + '\n');
  }
  if (find_key(hive, "") == nullptr) add_key(hive, "");
  return hive;
}

// --- the file -----------------------------------------------------------------

// A descriptor closed when its owner goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether two looks at a file saw the same file with the same content. The
// file we compare with is held open, so its inode number cannot pass to
// another file meanwhile; size and times catch a change made in place.
bool unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Result<std::string> read_all(int fd) {
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{last_os_error_text()};
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The hive as the file last read or written holds it.
struct Cached {
  std::string file;
  Fd held;  // that file, open; none while the hive stands for no file
  struct stat seen {};
  Hive hive;
};
std::optional<Cached> cached;  // guarded by hive_mutex

// The hive of the file at the path now: the cached one while that is still
// the file, else read afresh. The result may be changed in place; whoever
// changes it must store it or forget it.
Result<Hive*> load(const HiveLocation& where) {
  struct stat now {};
  if (::stat(where.file.c_str(), &now) != 0) {
    if (errno != ENOENT) return Err{last_os_error_text()};
    cached.emplace(Cached{where.file, Fd(), {}, standard_hive()});
    return &cached->hive;
  }
  if (cached && cached->file == where.file && cached->held.open() && unchanged(cached->seen, now)) {
    return &cached->hive;
  }
  cached.reset();
  Fd fd(::open(where.file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) {
    if (errno == ENOENT) return load(where);  // replaced and gone meanwhile: look again
    return Err{last_os_error_text()};
  }
  struct stat seen {};
  if (::fstat(fd.get(), &seen) != 0) return Err{last_os_error_text()};
  Result<std::string> text = read_all(fd.get());
  if (!text) return Err{text.error()};
  Result<Hive> hive = from_text(*text);
  if (!hive) return Err{hive.error()};
  cached.emplace(Cached{where.file, std::move(fd), seen, std::move(*hive)});
  return &cached->hive;
}

void forget() { cached.reset(); }

Status write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{last_os_error_text()};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces the file with the hive, which becomes the cached one. Runs under
// the writers' lock.
Status store(const HiveLocation& where, Hive& hive) {
  std::string temp = where.folder + "/" + kTempPattern;
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.open()) return Err{last_os_error_text()};
  Status written = write_fully(fd.get(), to_text(hive));
  if (written && ::rename(temp.c_str(), where.file.c_str()) != 0) written = Err{last_os_error_text()};
  struct stat seen {};
  // The rename has touched the file's change time: it is looked at after it.
  if (written && ::fstat(fd.get(), &seen) != 0) written = Err{last_os_error_text()};
  if (!written) {
    ::unlink(temp.c_str());
    forget();
    return written;
  }
  Hive kept = std::move(hive);
  cached.emplace(Cached{where.file, std::move(fd), seen, std::move(kept)});
  return {};
}

// Holds the writers' lock across processes from construction to destruction.
class WriterLock {
 public:
  static Result<WriterLock> take(const HiveLocation& where) {
    const std::string path = where.folder + "/" + kLockFile;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.open()) return Err{last_os_error_text()};
    int taken;
    do {
      taken = ::flock(fd.get(), LOCK_EX);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) return Err{last_os_error_text()};
    return WriterLock(std::move(fd));
  }

 private:
  explicit WriterLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // closing it lets the lock go
};

// Every name beginning "hkcu-registry." but the lock file is the temporary
// file of a write that did not finish (no write is under way while we hold
// the lock); they are removed.
void remove_leftovers(const HiveLocation& where) {
  DIR* folder = ::opendir(where.folder.c_str());
  if (folder == nullptr) return;
  const std::string prefix = std::string(kHiveFile) + ".";
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix) && name != kLockFile) {
      ::unlinkat(::dirfd(folder), entry->d_name, 0);
    }
  }
  ::closedir(folder);
}

// What an open key refers to: the path it was opened with. The key is looked
// up again on every use, since the file may have changed in between.
struct OpenKey {
  std::string path;
};

OpenKey* open_key_of(std::intptr_t native) { return reinterpret_cast<OpenKey*>(native); }

}  // namespace

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : native_(other.native_) {
  other.native_ = 0;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    delete open_key_of(native_);
    native_ = other.native_;
    other.native_ = 0;
  }
  return *this;
}

RegistryKey::~RegistryKey() { delete open_key_of(native_); }

Result<RegistryKey> open_user_key_for_setting(std::string_view subkey) {
  auto where = hive_location();
  if (!where) return Err{where.error()};
  std::lock_guard lock(hive_mutex);
  auto hive = load(*where);
  if (!hive) return Err{hive.error()};
  if (find_key(**hive, subkey) == nullptr) return Err{os_error_text(kNotFound)};
  return RegistryKey(reinterpret_cast<std::intptr_t>(new OpenKey{std::string(subkey)}));
}

Status set_string_value(RegistryKey& key, std::string_view name, std::string_view data) {
  OpenKey* open = open_key_of(key.native());
  if (open == nullptr) return Err{os_error_text(EBADF)};
  auto where = hive_location();
  if (!where) return Err{where.error()};
  std::lock_guard lock(hive_mutex);
  if (Status made = create_folder_tree(where->folder); !made) return made;
  auto writers = WriterLock::take(*where);
  if (!writers) return Err{writers.error()};
  remove_leftovers(*where);
  auto hive = load(*where);
  if (!hive) return Err{hive.error()};
  Key* target = find_key(**hive, open->path);
  if (target == nullptr) return Err{os_error_text(kNotFound)};
  set_value(*target, name, std::string(data));
  return store(*where, **hive);
}

std::optional<std::string> read_user_string_value(std::string_view subkey, std::string_view name) {
  auto where = hive_location();
  if (!where) return std::nullopt;
  std::lock_guard lock(hive_mutex);
  auto hive = load(*where);
  if (!hive) return std::nullopt;
  Key* key = find_key(**hive, subkey);
  if (key == nullptr) return std::nullopt;
  const Value* value = key->values.find(name);
  if (value == nullptr) return std::nullopt;
  return value->data;
}

}  // namespace platform
