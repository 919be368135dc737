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
// has; the first write stores them with it. A write replaces the whole file
// atomically (a new file in the same folder, flushed to disk, then renamed
// over the old one), so a crash leaves the old file or the new one, never a
// mix of them.

#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr const char* kHiveFolder = "corlix-mail-setup";
constexpr const char* kHiveFile = "hkcu-registry";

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

struct Value {
  std::string name;
  std::string data;
};

struct Key {
  std::string path;
  std::vector<Value> values;
};

struct Hive {
  std::vector<Key> keys;
};

// One load-change-store at a time within the process.
std::mutex hive_mutex;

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

bool same_name(std::string_view a, std::string_view b) { return a == b || folded(a) == folded(b); }

Key* find_key(Hive& hive, std::string_view path) {
  for (auto& key : hive.keys) {
    if (same_name(key.path, path)) return &key;
  }
  return nullptr;
}

Value* find_value(Key& key, std::string_view name) {
  for (auto& value : key.values) {
    if (same_name(value.name, name)) return &value;
  }
  return nullptr;
}

Hive standard_hive() {
  Hive hive;
  for (const char* path : kStandardKeys) hive.keys.push_back(Key{path, {}});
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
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
    int hi = hex_digit(line[pos]);
    int lo = hex_digit(line[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    pos += 2;
  }
  return false;
}

std::string to_text(const Hive& hive) {
  std::string text = "; The current user's registry hive of Corlix Mail Setup.\n";
  for (const auto& key : hive.keys) {
    text += '[';
    text += key.path;
    text += "]\n";
    for (const auto& value : key.values) {
      append_quoted(text, value.name);
      text += '=';
      append_quoted(text, value.data);
      text += '\n';
    }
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
      if (current == nullptr) {
        hive.keys.push_back(Key{std::string(path), {}});
        current = &hive.keys.back();
      }
      continue;
    }
    Value value;
    std::size_t pos = 0;
    if (current == nullptr || !read_quoted(line, pos, value.name) || pos >= line.size() ||
        line[pos++] != '=' || !read_quoted(line, pos, value.data) || pos != line.size()) {
      return damaged;
    }
    if (Value* existing = find_value(*current, value.name)) {
      existing->data = std::move(value.data);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  if (find_key(hive, "") == nullptr) hive.keys.insert(hive.keys.begin(), Key{"", {}});
  return hive;
}

// --- the file -----------------------------------------------------------------

Result<Hive> load(const HiveLocation& where) {
  int fd = ::open(where.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return standard_hive();
    return Err{last_os_error_text()};
  }
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return Err{os_error_text(error)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return from_text(text);
}

Status write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{last_os_error_text()};
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status store(const HiveLocation& where, const Hive& hive) {
  if (Status made = create_folder_tree(where.folder); !made) return made;
  std::string temp = where.file + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Err{last_os_error_text()};
  Status written = write_fully(fd, to_text(hive));
  if (written && ::fsync(fd) != 0) written = Err{last_os_error_text()};
  if (::close(fd) != 0 && written) written = Err{last_os_error_text()};
  if (written && ::rename(temp.c_str(), where.file.c_str()) != 0)
    written = Err{last_os_error_text()};
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself is only durable once the folder is flushed as well.
  int dir = ::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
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
  if (find_key(*hive, subkey) == nullptr) return Err{os_error_text(kNotFound)};
  return RegistryKey(reinterpret_cast<std::intptr_t>(new OpenKey{std::string(subkey)}));
}

Status set_string_value(RegistryKey& key, std::string_view name, std::string_view data) {
  OpenKey* open = open_key_of(key.native());
  if (open == nullptr) return Err{os_error_text(EBADF)};
  auto where = hive_location();
  if (!where) return Err{where.error()};
  std::lock_guard lock(hive_mutex);
  auto hive = load(*where);
  if (!hive) return Err{hive.error()};
  Key* target = find_key(*hive, open->path);
  if (target == nullptr) return Err{os_error_text(kNotFound)};
  if (Value* existing = find_value(*target, name)) {
    existing->data = std::string(data);
  } else {
    target->values.push_back(Value{std::string(name), std::string(data)});
  }
  return store(*where, *hive);
}

std::optional<std::string> read_user_string_value(std::string_view subkey, std::string_view name) {
  auto where = hive_location();
  if (!where) return std::nullopt;
  std::lock_guard lock(hive_mutex);
  auto hive = load(*where);
  if (!hive) return std::nullopt;
  Key* key = find_key(*hive, subkey);
  if (key == nullptr) return std::nullopt;
  Value* value = find_value(*key, name);
  if (value == nullptr) return std::nullopt;
  return value->data;
}

}  // namespace platform
