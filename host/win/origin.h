// The host's local origin on Windows: the plain-HTTP form of an address that
// never reaches the network, since the web view hands every request on it to
// the host's resource handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host::win {

inline constexpr const char* kLocalOrigin = "http://corlix.localhost";
// The resource filter that hands the origin's requests to the host.
inline constexpr const wchar_t* kLocalRequestFilter = L"http://corlix.localhost/*";

// "index.html" -> "http://corlix.localhost/index.html".
std::string local_page_uri(std::string_view page);

// True when the address is on the local origin: scheme http, host
// corlix.localhost (either in any letter case), no port.
bool is_local_uri(std::string_view uri);

// The path of a local address, without query and fragment, for the asset
// table; nothing for any other address.
std::optional<std::string> local_request_path(std::string_view uri);

}  // namespace host::win
