#include "host/url.h"

#include <cctype>

namespace host {
namespace {

// Each byte passes through unsigned char, so bytes above 127 never reach tolower as negative
// values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

platform::Err url_error(std::string_view text, std::string_view why) {
  return platform::Err{"invalid URL `" + std::string(text) + "`: " + std::string(why)};
}

// The length of the scheme that `text` begins with, if a ":" follows it;
// 0 otherwise.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return i;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::string Url::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

platform::Result<Url> parse_url(std::string_view text) {
  Url url;
  const auto colon = text.find(':');
  // A missing colon, or one at the very start, means there is no scheme. The next check refuses a
  // colon that does not end a valid scheme, as in "a b:", where scan and colon disagree.
  if (colon == std::string_view::npos || colon == 0) return url_error(text, "relative URL without a base");
  if (scheme_length(text) != colon) return url_error(text, "invalid scheme");
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return url_error(text, "expected an authority after the scheme");
  rest.remove_prefix(2);

  // The authority ends at the first "/", "?" or "#". With none of them, everything after "//" is
  // the authority and the rest is empty.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Any "@" anywhere in the authority refuses the address.
  if (authority.find('@') != std::string_view::npos) return url_error(text, "credentials are not supported");

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host keeps its brackets and may be followed only by ":port". "[::1]:8080"
  // gives host "[::1]" and port 8080, while "[::1]x" is refused.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return url_error(text, "invalid IPv6 address");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return url_error(text, "invalid IPv6 address");
      port = after.substr(1);
    }
  } else if (const auto p = authority.rfind(':'); p != std::string_view::npos) {
    host = authority.substr(0, p);
    port = authority.substr(p + 1);
  }
  if (host.empty()) return url_error(text, "empty host");
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '%' || c == '<' || c == '>' || c == '\\') {
      return url_error(text, "invalid domain character");
    }
  }
  url.host = lower(host);
  // The range check sits inside the loop, so a long run of digits stops before it can overflow;
  // 65536 is refused on its last digit.
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return url_error(text, "invalid port number");
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) return url_error(text, "invalid port number");
    }
    url.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is cut first, so a "?" inside it stays in the fragment. "/a?b#c?d" gives path
  // "/a", query "b" and fragment "c?d".
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // Only whitespace is refused in the path, and an empty path becomes "/".
  url.path = rest.empty() ? "/" : std::string(rest);
  for (char c : url.path) {
    if (std::isspace(static_cast<unsigned char>(c))) return url_error(text, "invalid path character");
  }
  return url;
}

// A one-letter scheme is a drive letter, so any length below 2, which includes 0 for no scheme at
// all, gives nothing. The result keeps the case the text was written in.
std::optional<std::string_view> address_scheme(std::string_view text) {
  const std::size_t length = scheme_length(text);
  if (length < 2) return std::nullopt;
  return text.substr(0, length);
}

std::optional<std::string> why_not_a_local_path(std::string_view text) {
  std::string read;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') read += c;
  }
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!read.empty() && blank(read.front())) read.erase(read.begin());
  if (const auto scheme = address_scheme(read)) {
    return "it is an address (scheme \"" + std::string(*scheme) + "\"), not a local file path";
  }
  // Two leading slashes in any mix of "/" and "\", such as "\\server" or "/\server", count as a
  // share.
  if (read.size() >= 2 && (read[0] == '\\' || read[0] == '/') && (read[1] == '\\' || read[1] == '/')) {
    return std::string("it names a network share, not a local file path");
  }
  return std::nullopt;
}

}  // namespace host
