/*
 * Checks the embedded asset layer against the built pages in FIXTURE_DIST. answer_asset_request
 * maps a request path to a body and a MIME type and falls back to a page shell.
 * EmbeddedAssets::get refuses entries whose brotli stream fails to decode. The generated table
 * must be sorted and must carry the script hash. percent_decode and content_type are checked on
 * their own. Expected bodies are read from the files on disk, so each case compares decoded table
 * bytes with the source file.
 */
#include "host/assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace config {
const host::AssetTable& embedded_asset_table();  // the fixture page, generated at build time
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The path is appended to FIXTURE_DIST as is, so `relative` must begin with "/". A file that
// cannot be opened gives an empty vector, which the ASSERT on the shell catches for index.html.
Bytes read(const std::string& relative) {
  std::ifstream in(std::string(FIXTURE_DIST) + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetAnswers, ServeFilesAndFallBackToThePageShell) {
  const host::EmbeddedAssets assets(config::embedded_asset_table());
  const Bytes shell = read("/index.html");
  const Bytes script = read("/assets/index-T3st.js");
  const Bytes style = read("/assets/index-T3st.css");
  const Bytes picture = read("/installer_bg.webp");
  ASSERT_FALSE(shell.empty());
  struct Case {
    const char* request;
    const Bytes& body;
    const char* type;
  } cases[] = {
      {"/", shell, "text/html"},
      {"", shell, "text/html"},
      {"/index.html", shell, "text/html"},
      {"/index", shell, "text/html"},  // "/index" + ".html"
      {"/assets/index-T3st.js", script, "text/javascript"},
      {"/assets/index-T3st.js/", script, "text/javascript"},
      {"/assets/index-T3st.js?v=2", script, "text/javascript"},
      {"/assets/%69ndex-T3st.css", style, "text/css"},
      {"/installer_bg.webp", picture, "image/webp"},
      {"/destination", shell, "text/html"},
      {"/assets/UncutSans.woff2", shell, "text/html"},  // sniffed: it is the shell after all
      {"/favicon.svg", shell, "image/svg+xml"},         // by name alone
      {"/INDEX.HTML", shell, "text/html"},              // no such key: the last fallback
  };
  // Every request here gets an answer. Paths with no key come back as the shell bytes. The
  // expected type shows where it came from: the name (/favicon.svg is still image/svg+xml) or the
  // body (a .woff2 request is sniffed as HTML). Query strings, a trailing slash and percent
  // escapes are stripped or decoded before lookup. Keys are case-sensitive.
  for (const Case& c : cases) {
    const auto answer = host::answer_asset_request(assets, c.request);
    ASSERT_TRUE(answer.has_value()) << c.request;
    EXPECT_TRUE(answer->body == c.body) << c.request;
    EXPECT_EQ(answer->mime_type, c.type) << c.request;
  }
}

// Copies of the shell's compressed stream are damaged three ways. get must report each damaged
// entry as absent. answer_asset_request then falls through to an undamaged page: "/app.html" for
// "/app" and "/index.html" for the others. Both hold the shell bytes.
TEST(AssetAnswers, StreamThatFailsToDecodeCountsAsAbsent) {
  const host::AssetTable& page = config::embedded_asset_table();
  const host::AssetEntry* shell = nullptr;
  for (const auto& e : page.entries) {
    if (e.path == "/index.html") shell = &e;
  }
  ASSERT_NE(shell, nullptr);
  static const std::uint8_t kGarbage[] = {0xFF, 0xFF, 0xFF, 0x00, 0x13};
  // Dropping the last two bytes cuts the stream short. The `trailing` copy instead gains one zero
  // byte after the stream's end.
  Bytes truncated(shell->compressed.begin(), shell->compressed.end() - 2);
  Bytes trailing(shell->compressed.begin(), shell->compressed.end());
  trailing.push_back(0);
  const host::AssetEntry entries[] = {
      {"/app", kGarbage},                   // fails; "/app.html" answers
      {"/app.html", shell->compressed},
      {"/index.html", shell->compressed},
      {"/tail.js", trailing},               // bytes after the final meta-block
      {"/trunc.js", truncated},
  };
  // Only the entries are given; the table's other two members are value-initialized.
  const host::AssetTable table{entries, {}, {}};
  const host::EmbeddedAssets assets(table);
  for (const char* request : {"/app", "/trunc.js", "/tail.js"}) {
    EXPECT_FALSE(assets.get(request).has_value()) << request;
    const auto answer = host::answer_asset_request(assets, request);
    ASSERT_TRUE(answer.has_value()) << request;
    EXPECT_TRUE(answer->body == read("/index.html")) << request;
    EXPECT_EQ(answer->mime_type, "text/html") << request;
  }
}

TEST(AssetAnswers, NoPageShellMeansNoAnswer) {
  // A default table has no entries. Even "/", with its index.html fallback, finds nothing, so
  // there is no answer at all rather than an empty body.
  const host::AssetTable empty{};
  EXPECT_FALSE(host::answer_asset_request(host::EmbeddedAssets(empty), "/").has_value());
}

TEST(AssetTable, HoldsEveryFileSortedWithTheScriptHash) {
  const host::AssetTable& table = config::embedded_asset_table();
  std::vector<std::string> paths;
  for (const auto& e : table.entries) paths.emplace_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/index-T3st.css", "/assets/index-T3st.js", "/index.html",
                                             "/installer_bg.webp"}));

  // get returns the decoded bytes, so the hash below is over the plain script and not its
  // compressed form.
  const Bytes script = host::EmbeddedAssets(table).get("/assets/index-T3st.js").value();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(script.data(), script.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  // Base64 of the 32-byte digest is 44 characters; b64 is zeroed, so it ends in a NUL. Adding
  // "'sha256-" and the closing quote (9 characters) gives the 53 checked next.
  const std::string expected = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  EXPECT_EQ(expected.size(), 53u);
  ASSERT_EQ(table.global_hashes.size(), 1u);
  EXPECT_EQ(table.global_hashes[0].kind, host::HashKind::script);
  EXPECT_EQ(table.global_hashes[0].hash, expected);
  // The page at /index.html receives the single global hash as its CSP list.
  EXPECT_EQ(host::EmbeddedAssets(table).csp_hashes("/index.html").size(), 1u);
}

TEST(AssetTable, EveryEntryDecodesToItsFile) {
  const host::AssetTable& table = config::embedded_asset_table();
  for (const auto& e : table.entries) {
    // value() is taken unchecked: every entry in the generated table must decode.
    const Bytes decoded = host::brotli_decode(e.compressed).value();
    EXPECT_TRUE(decoded == read(std::string(e.path))) << e.path;
  }
}

// Bytes that are not valid UTF-8 after decoding become the replacement character, both for a lone
// 0xFF and for a cut-off two-byte lead. Escapes with non-hex digits or a missing digit stay as
// written. "%2e%2E" decodes either case to "..", and nothing is normalized afterwards.
TEST(PercentDecode, DecodesEscapesAndRepairsBrokenText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"/%D0%BF", "/\xD0\xBF"},
      {"/%FF", "/\xEF\xBF\xBD"},
      {"/%D0", "/\xEF\xBF\xBD"},
      {"/%zz%4", "/%zz%4"},
      {"/%2e%2E", "/.."},
  };
  for (const Case& c : cases) EXPECT_EQ(host::percent_decode(c.in), c.out) << c.in;
}

TEST(ContentType, FirstBytesThenExtension) {
  struct Case {
    std::string bytes;
    const char* path;
    const char* type;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n....", "x.bin", "image/png"},
      {"\xFF\xD8\xFF\xE0", "photo", "image/jpeg"},
      {"GIF89a", "a.js", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8L", 15), "bg", "image/webp"},
      {std::string("\0\0\1\0\1\0", 6), "favicon", "image/x-icon"},
      {"  <!DOCTYPE html><html>", "page.js", "text/html"},
      {"<b>bold</b>", "x", "text/html"},
      {"<base href>", "x", "application/octet-stream"},
      {"const a = 1;", "a.js", "text/javascript"},
      {"main{}", "a.CSS", "text/css"},
      {"plain", "notes", "application/octet-stream"},
      {"<svg></svg>", "icon.svg", "image/svg+xml"},
      {"\x89PNG\r\n\x1A\n", "icon.svg", "image/svg+xml"},
  };
  // Leading bytes decide before the name does: PNG magic beats "x.bin", GIF beats ".js", and
  // leading spaces before a doctype still count as HTML. "<b>" sniffs as HTML while "<base href>"
  // does not, so a tag name that only begins the same is not enough. Extensions compare without
  // case ("a.CSS"). A ".svg" name wins over PNG bytes.
  for (const Case& c : cases) {
    const Bytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(host::content_type(bytes, c.path), c.type) << c.path << " " << c.bytes;
  }
}

}  // namespace
