/*
 * Serves the compiled-in page files: a request path is cut at its query or fragment,
 * percent-decoded and tried against a fixed list of candidate paths. Each candidate is looked up
 * by binary search in the sorted table and brotli-decoded whole, and the first hit is typed by
 * sniffing its bytes, then by extension. The table is only viewed through spans, and decoding
 * happens anew on every get.
 */
#include "host/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

#include "platform/utf.h"

namespace host {
namespace {

// Each signature char is compared as an unsigned byte, so signature bytes above 0x7F match the
// data.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                                                     [](char a, std::uint8_t b) {
                                                       return static_cast<std::uint8_t>(a) == b;
                                                     });
}

bool starts_with_html(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r' ||
                              bytes[i] == '\f')) {
    ++i;
  }
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a",             "<style", "<title", "<b",    "<body",   "<br", "<p",  "<!--"};
  for (std::string_view tag : kTags) {
    // Too few bytes are left for this tag; a shorter tag later in the list may still fit.
    if (bytes.size() - i < tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      // Only the data is lowered, so "<!DOCTYPE HTML" matches; every tag in the list must stay
      // lower case.
      same = std::tolower(bytes[i + k]) == tag[k];
    }
    if (!same) continue;
    // A tag must end here ("<b" is not "<body" nor "<base"); a comment needs no end.
    if (tag == "<!--") return true;
    const std::size_t end = i + tag.size();
    // A tag counts only when a space or '>' follows it, so a tag that ends the data or is followed
    // by a line break does not.
    if (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '>')) return true;
  }
  return false;
}

std::string_view sniff(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
  // The size test keeps subspan(8) in range before the mark at offset 8 is compared.
  if (starts_with(b, "RIFF") && b.size() >= 12 && starts_with(b.subspan(8), "WEBP")) return "image/webp";
  // The length is given so that the embedded zero bytes are kept; a plain literal would end at the
  // first one.
  if (starts_with(b, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(b, "BM")) return "image/bmp";
  if (starts_with(b, "%PDF-")) return "application/pdf";
  if (starts_with(b, "wOFF")) return "font/woff";
  if (starts_with(b, "wOF2")) return "font/woff2";
  if (starts_with(b, std::string_view("\x00asm", 4))) return "application/wasm";
  if (starts_with_html(b)) return "text/html";
  return {};
}

std::string_view by_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // Only the last segment counts: "/v1.2/app" has no extension and gets application/octet-stream.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The extension is lowered first, so "LOGO.PNG" finds the png entry.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {"js", "text/javascript"},      {"mjs", "text/javascript"}, {"css", "text/css"},
      {"html", "text/html"},          {"htm", "text/html"},       {"json", "application/json"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},       {"webp", "image/webp"},
      {"ico", "image/x-icon"},        {"txt", "text/plain"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},        {"ttf", "font/ttf"},        {"otf", "font/otf"},
      {"wasm", "application/wasm"},   {"xml", "application/xml"},
  }};
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

bool ends_with_svg(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".svg";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop ends on success, on an error, or when the decoder wants more input; the last two give
  // nothing below, so a truncated stream decodes to nothing.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = 0;
    // No output buffer is passed, so the decoded bytes stay inside the decoder until they are
    // taken out below.
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr, nullptr);
    // Take what the decoder holds directly from its ring buffer: no guess at
    // the output size, and a stored meta-block costs one copy.
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.insert(out.end(), chunk, chunk + size);
    while (BrotliDecoderHasMoreOutput(state)) {
      chunk = BrotliDecoderTakeOutput(state, &size);
      out.insert(out.end(), chunk, chunk + size);
    }
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the last meta-block make the stream invalid as a whole.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  // Copies the span, not the entries.
  const auto entries = table_.entries;
  // This binary search depends on the table's byte-order sort; string_view comparison is byte
  // order too.
  const auto found = std::lower_bound(entries.begin(), entries.end(), path,
                                      [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (found == entries.end() || found->path != path) return std::nullopt;
  return brotli_decode(found->compressed);
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssets::iterate() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
  all.reserve(table_.entries.size());
  for (const AssetEntry& e : table_.entries) all.emplace_back(e.path, e.compressed);
  return all;
}

std::vector<ScriptHash> EmbeddedAssets::csp_hashes(std::string_view page) const {
  std::vector<ScriptHash> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  for (const PageHashes& own : table_.page_hashes) {
    // Every page entry with exactly this path is appended after the global hashes.
    if (own.page == page) hashes.insert(hashes.end(), own.hashes.begin(), own.hashes.end());
  }
  return hashes;
}

std::string percent_decode(std::string_view text) {
  return platform::utf8_lossy(platform::percent_decode_bytes(text));
}

std::string content_type(std::span<const std::uint8_t> bytes, std::string_view request_path) {
  // An SVG file is text that sniffs as nothing useful; only its name says what it is.
  if (ends_with_svg(request_path)) return "image/svg+xml";
  if (const std::string_view sniffed = sniff(bytes); !sniffed.empty()) return std::string(sniffed);
  return std::string(by_extension(request_path));
}

std::optional<AssetResponse> answer_asset_request(const AssetSource& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // Query and fragment are cut before decoding, so an escaped "%3F" stays in the path.
  if (const auto query = raw.find_first_of("?#"); query != std::string_view::npos) raw = raw.substr(0, query);
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    // A request of "/" is emptied by the slash removal above and is served as "/index.html".
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // The candidates are tried in this order; for "about" they are "/about", "/about.html",
  // "/about/index.html", then the page shell, so an unknown path gets the page shell whenever it
  // exists.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto bytes = assets.get(candidate)) {
      AssetResponse response;
      // The type comes from the requested path, not the matched candidate: "/about.html" found for
      // "about" is text/html only when its bytes sniff as HTML.
      response.mime_type = content_type(*bytes, path);
      response.body = std::move(*bytes);
      return response;
    }
  }
  return std::nullopt;
}

}  // namespace host
