// Page files compiled into the program, and the answer to one request of the
// web view on the host's local origin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/backend.h"

namespace host {

// One file: its request path ("/index.html") and its bytes as one brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

enum class HashKind { script, style };

// A content-security hash source such as "'sha256-...'".
struct ScriptHash {
  HashKind kind = HashKind::script;
  std::string_view hash;
};

struct PageHashes {
  std::string_view page;  // a page-shell path
  std::span<const ScriptHash> hashes;
};

// The generated table. `entries` is sorted by path in byte order so that a
// look-up is a binary search; it lives in constant data and is never copied.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const ScriptHash> global_hashes;
  std::span<const PageHashes> page_hashes;
};

// How the host reads its page files.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed bytes of `path`; nothing when absent or undecodable.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // Every (path, compressed bytes) pair.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const = 0;
  // The global hashes followed by those of page shell `page`.
  virtual std::vector<ScriptHash> csp_hashes(std::string_view page) const = 0;
  // Called once by the host when it builds itself.
  virtual void setup() {}
};

// The asset source over a compiled-in table.
class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(table) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iterate() const override;
  std::vector<ScriptHash> csp_hashes(std::string_view page) const override;

 private:
  const AssetTable& table_;
};

// The whole brotli stream decoded, or nothing when it is not a valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed);

// Percent escapes decoded; a decoded byte run that is not UTF-8 gets U+FFFD.
std::string percent_decode(std::string_view text);

// The content type of a served file: by its first bytes, then by the
// extension of the requested path.
std::string content_type(std::span<const std::uint8_t> bytes, std::string_view request_path);

// The answer to a request of the web view, with the fallbacks to a page of the
// same name, to the index page of a folder, and to the page shell.
std::optional<AssetResponse> answer_asset_request(const AssetSource& assets, std::string_view request_path);

}  // namespace host
