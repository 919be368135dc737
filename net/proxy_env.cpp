/*
 * Decides, for one request, whether the environment sends it direct, through a proxy, or names
 * nothing. environment_proxy reads NO_PROXY through the caller's reader and answers direct when
 * no_proxy_matches finds the host in it; otherwise it takes the scheme's proxy variable, then
 * all_proxy. no_proxy_matches sorts the host once as a name, an IPv4 address or a bracketed IPv6
 * address, then splits the list on commas and blanks and compares each entry the way that sort
 * needs.
 */
#include "net/proxy_env.h"

#include <array>
#include <cstdint>

namespace net {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A dotted IPv4 address as inet_pton reads it: four decimal parts of at most
// 255, no leading zeros.
std::optional<std::uint32_t> ipv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    const std::size_t start = i;
    unsigned value = 0;
    // The `i - start < 3` bound stops a part after three digits, so "1234.0.0.1" reads 123 and
    // then fails the dot check.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

// An entry against an IPv4 host: the address, or address/bits (0 or more
// than 32 bits: the whole address, or nothing).
bool ipv4_entry_matches(std::uint32_t host, std::string_view entry) {
  unsigned bits = 0;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    // The bits are read as atoi would: leading digits, anything after ignored.
    for (std::size_t i = slash + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
      // Stopping above 1000 keeps the sum from overflowing; any such value is refused on the next
      // check.
      if (bits > 1000) break;
    }
    entry = entry.substr(0, slash);
  }
  if (bits > 32) return false;
  const auto network = ipv4(entry);
  if (!network) return false;
  // Bits 0 covers both no slash and "/0", and it must return here, since the mask below would
  // shift a 32-bit value by 32.
  if (bits == 0 || bits == 32) return *network == host;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  return ((*network ^ host) & mask) == 0;
}

bool host_entry_matches(std::string_view host, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() == host.size()) return same_nocase(entry, host);
  // A domain names the hosts below it: www.example.com for example.com, but
  // not nonexample.com.
  return entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
         same_nocase(entry, host.substr(host.size() - entry.size()));
}

std::optional<std::string> first_set(const EnvironmentReader& read, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = read(name);
    // An empty value counts as unset, so the next name in the list is tried.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  if (list.empty() || host.empty()) return false;
  if (list == "*") return true;
  enum class Kind { name, v4, v6 } kind = Kind::name;
  std::optional<std::uint32_t> v4;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // Only the text between the brackets is kept; "[::1]:8080" becomes "::1", dropping the port.
    host = host.substr(1, close - 1);
    kind = Kind::v6;
  } else if ((v4 = ipv4(host))) {
    kind = Kind::v4;
  } else if (host.back() == '.') {
    host.remove_suffix(1);
  }
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (is_blank(list[i]) || list[i] == ',')) ++i;
    const std::size_t start = i;
    while (i < list.size() && !is_blank(list[i]) && list[i] != ',') ++i;
    const std::string_view entry = list.substr(start, i - start);
    // An empty entry arises only when the list ends in separators; `i` is already at the end, so
    // the loop stops.
    if (entry.empty()) continue;
    switch (kind) {
      case Kind::name:
        if (host_entry_matches(host, entry)) return true;
        break;
      case Kind::v4:
        if (ipv4_entry_matches(*v4, entry)) return true;
        break;
      case Kind::v6:
        // The address as written; a network of one is not worked out.
        if (same_nocase(entry.substr(0, entry.find('/')), host) &&
            (entry.find('/') == std::string_view::npos || entry.substr(entry.find('/')) == "/128")) {
          return true;
        }
        break;
    }
  }
  return false;
}

EnvironmentProxy environment_proxy(std::string_view scheme, std::string_view host, const EnvironmentReader& read) {
  const std::optional<std::string> no_proxy = first_set(read, {"no_proxy", "NO_PROXY"});
  if (no_proxy && no_proxy_matches(*no_proxy, host)) return {EnvironmentProxy::Route::direct, {}};
  std::optional<std::string> proxy = scheme == "http" ? first_set(read, {"http_proxy"})
                                                      : first_set(read, {"https_proxy", "HTTPS_PROXY"});
  if (!proxy) proxy = first_set(read, {"all_proxy", "ALL_PROXY"});
  // No variable is set: the default result, with route unset and an empty proxy.
  if (!proxy) return {};
  return {EnvironmentProxy::Route::proxy, std::move(*proxy)};
}

}  // namespace net
