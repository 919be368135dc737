// The proxy environment variables, read for one request the way libcurl
// reads them (the Linux build's client does so itself; the Windows build
// follows it with this).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace net {

struct EnvironmentProxy {
  enum class Route {
    unset,   // the environment names no proxy for this request
    direct,  // NO_PROXY names the host: no proxy at all
    proxy,   // through `proxy`
  };
  Route route = Route::unset;
  std::string proxy;  // the variable's value
};

// A variable's value; nothing when it is unset. An empty value counts as unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// For a request of `scheme` ("http" or "https") to `host`: NO_PROXY (no_proxy
// first) decides first; then http_proxy for http (never its upper-case form,
// which a web server's CGI environment may set from a request header), or
// https_proxy then HTTPS_PROXY for https; then all_proxy, then ALL_PROXY.
EnvironmentProxy environment_proxy(std::string_view scheme, std::string_view host, const EnvironmentReader& read);

// Whether a NO_PROXY list names the host: "*" alone names every host; else
// each entry, separated by commas or blanks, names a host and every host
// below it (a leading or trailing dot ignored, letter case too), or, for an
// IPv4 address, the address or a network of it written as address/bits.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace net
