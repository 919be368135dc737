// http_get_blocking on libcurl.
//
// libcurl's own limits cannot express "30 seconds until the head, then 30 more
// for the body", so the two deadlines are kept here: the header callback
// notes when the head of the response we keep has arrived, and the progress
// callback, which libcurl calls at least once a second even on a silent
// connection, ends the transfer once the deadline of the current phase passes
// or a stop is requested.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "net/body_buffer.h"
#include "net/http.h"

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

enum class Abort { none, head_deadline, body_deadline, out_of_memory, stopped, body_too_large };

struct Transfer {
  CURL* curl = nullptr;
  Clock::time_point start;
  Limits limits;
  std::stop_token stop;
  BodyBuffer body{kMaxBodySize};
  // Whether the body of the response being read has begun.
  bool body_started = false;
  // The head being read: its status and whether it names a redirect target.
  long status = 0;
  bool has_location = false;
  // Set once the head of the response whose body we keep has arrived.
  std::optional<Clock::time_point> head_at;
  Abort abort = Abort::none;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (starts_with_nocase(line, "http/")) {
    // A new response begins (the next hop of a redirect, or the real answer
    // after an interim one): only the last response's body is ours.
    const auto space = line.find(' ');
    t.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t.has_location = false;
    t.body.start(std::nullopt);
    t.body_started = false;
  } else if (starts_with_nocase(line, "location:")) {
    t.has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    const bool interim = t.status >= 100 && t.status < 200;
    const bool redirect = t.status >= 300 && t.status < 400 && t.status != 304 && t.has_location;
    if (!interim && !redirect) t.head_at = Clock::now();
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    if (!t.body_started) {
      t.body_started = true;
      curl_off_t announced = -1;
      std::optional<std::uint64_t> length_of_body;
      if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0) {
        length_of_body = static_cast<std::uint64_t>(announced);
      }
      if (!t.body.start(length_of_body)) {
        t.abort = Abort::body_too_large;
        return 0;
      }
    }
    if (!t.body.append({reinterpret_cast<const std::uint8_t*>(data), length})) {
      t.abort = Abort::body_too_large;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    t.abort = Abort::out_of_memory;
    return 0;  // ends the transfer; the failure is raised once libcurl returns
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop.stop_requested()) {
    t.abort = Abort::stopped;
    return 1;
  }
  const auto now = Clock::now();
  if (!t.head_at) {
    if (now - t.start >= t.limits.response) {
      t.abort = Abort::head_deadline;
      return 1;
    }
  } else if (now - *t.head_at >= t.limits.body) {
    t.abort = Abort::body_deadline;
    return 1;
  }
  return 0;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

platform::Err failure(std::string_view kind, const std::string& address) {
  return platform::Err{std::string(kind) + " for url (" + address + ")"};
}

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() { curl_easy_cleanup(curl); }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

std::string text_of(char* owned) {
  std::string text = owned != nullptr ? owned : "";
  curl_free(owned);
  return text;
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> http_get_blocking(const std::string& url, const Limits& limits,
                                                              std::stop_token stop) {
  init_curl_once();

  // The address must be a plain-HTTP one; TLS comes in only through a
  // redirect. It is written back in its normal form, the form errors show.
  UrlHandle parsed;
  if (parsed.url == nullptr || curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return failure("builder error", url);
  }
  char* normal = nullptr;
  char* scheme = nullptr;
  curl_url_get(parsed.url, CURLUPART_URL, &normal, 0);
  curl_url_get(parsed.url, CURLUPART_SCHEME, &scheme, 0);
  const std::string address = text_of(normal);
  if (text_of(scheme) != "http" || address.empty()) return failure("builder error", address.empty() ? url : address);

  EasyHandle easy;
  HeaderList headers;
  headers.list = curl_slist_append(nullptr, "Accept: */*");
  if (easy.curl == nullptr || headers.list == nullptr) throw std::bad_alloc();

  Transfer t;
  t.curl = easy.curl;
  t.limits = limits;
  t.body = BodyBuffer(limits.max_body);
  t.stop = std::move(stop);

  CURL* c = easy.curl;
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(limits.max_redirects));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.response.count()));
  // A proxy's answer to CONNECT is not the head of our response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  t.start = Clock::now();
  const CURLcode code = curl_easy_perform(c);
  // A connection closed inside the head ends the transfer without an error
  // from libcurl; without a complete head there is no response to keep.
  if (code == CURLE_OK && t.head_at) return t.body.take();
  if (t.abort == Abort::out_of_memory) throw std::bad_alloc();
  if (t.abort == Abort::stopped) return platform::Err{kStoppedText};
  if (t.abort == Abort::body_deadline) return platform::Err{"error decoding response body"};

  // The address reported is the one being requested when the failure came.
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string where = effective != nullptr && *effective != '\0' ? effective : address;
  if (t.abort == Abort::body_too_large) return failure(body_too_large_text(limits.max_body), where);

  switch (code) {
    case CURLE_OK:
      return failure("error sending request", where);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure("error following redirect", where);
    case CURLE_URL_MALFORMAT:
      // The first address was checked above, so this came from a Location.
      return failure("error following redirect", where);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A Location of another scheme, or an answer that is no HTTP response
      // at all (no status line, another protocol's version): only the first
      // is a redirect's failure.
      if (!starts_with_nocase(where, "http://") && !starts_with_nocase(where, "https://")) {
        return failure("error following redirect", where);
      }
      return failure("error sending request", where);
    case CURLE_BAD_CONTENT_ENCODING:
      return failure("error decoding response body", where);
    default:
      break;
  }
  if (t.abort == Abort::head_deadline || !t.head_at) return failure("error sending request", where);
  return failure("request or response body error", where);
}

}  // namespace net
