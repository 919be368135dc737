// The host's local origin on this backend: a URI scheme of our own whose
// requests are answered from the host's embedded page files.
#pragma once

#include <string>
#include <string_view>

namespace host {

inline constexpr const char* kLocalScheme = "corlix";

// "index.html" -> "corlix://localhost/index.html".
std::string local_page_uri(std::string_view page);

// True when the URI is on the local scheme; every such request is served by
// the host itself, whatever its host part.
bool is_local_uri(std::string_view uri);

// True for an http: or https: address.
bool is_web_uri(std::string_view uri);

}  // namespace host
