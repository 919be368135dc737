// http_get_blocking on WinHTTP.
//
// WinHTTP's own time-outs apply per operation, not to "the head within 30
// seconds, then the body within 30 more", so a watchdog thread keeps the two
// deadlines and, when one passes or a stop is requested, closes the request
// handle, which makes the blocked WinHTTP call on this thread return with an
// error.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "net/body_buffer.h"
#include "net/http.h"
#include "net/proxy_env.h"
#include "platform/utf.h"
#include "platform/win_text.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using platform::from_wide;
using platform::to_wide;

struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

enum class Phase { head, body, done, stopped };

// Closes the request once the deadline of the current phase has passed, or
// once a stop is requested (then expired() says stopped).
class Watchdog {
 public:
  Watchdog(HINTERNET request, const Limits& limits, Clock::time_point head_deadline, std::stop_token stop)
      : request_(request),
        limits_(limits),
        deadline_(head_deadline),
        thread_([this] { watch(); }),
        on_stop_(std::move(stop), [this] {
          std::lock_guard lock(mutex_);
          stop_requested_ = true;
          changed_.notify_all();
        }) {}
  ~Watchdog() {
    finish();
    thread_.join();
  }

  void body_started() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::body;
    deadline_ = Clock::now() + limits_.body;
    changed_.notify_all();
  }
  void finish() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::done;
    changed_.notify_all();
  }
  // The phase whose deadline passed, or done when none did.
  Phase expired() {
    std::lock_guard lock(mutex_);
    return fired_ ? fired_phase_ : Phase::done;
  }
  // True when the watchdog closed the request; its owner must not close it again.
  bool closed_request() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (phase_ != Phase::done) {
      // A stop may have come before this thread first waited.
      if (!stop_requested_ &&
          (changed_.wait_until(lock, deadline_) != std::cv_status::timeout || Clock::now() < deadline_)) {
        continue;
      }
      if (phase_ == Phase::done) return;
      fired_ = true;
      fired_phase_ = stop_requested_ ? Phase::stopped : phase_;
      WinHttpCloseHandle(request_);
      return;
    }
  }

  HINTERNET request_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::head;
  Phase fired_phase_ = Phase::done;
  bool fired_ = false;
  bool stop_requested_ = false;
  Clock::time_point deadline_;
  std::thread thread_;
  // Last: it may run until it is destroyed, and reaches the members above.
  std::stop_callback<std::function<void()>> on_stop_;
};

platform::Err failure(const char* kind, const std::string& address) {
  return platform::Err{std::string(kind) + " for url (" + address + ")"};
}

// The Content-Length, the server's claim; nothing when there is none.
std::optional<std::uint64_t> announced_length(HINTERNET request) {
  wchar_t text[32];
  DWORD bytes = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return std::wcstoull(text, nullptr, 10);
}

// An address split for WinHTTP, and written back in the normal form that
// error texts show.
struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
  std::string address;
};

std::optional<Target> parse_target(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.find(L'\0') != std::wstring::npos ||
      !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) || parts.dwHostNameLength == 0 ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return std::nullopt;
  }
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // A fragment is the page's own matter and is never sent.
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  extra = extra.substr(0, extra.find(L'#'));
  target.path += extra;
  if (target.path.empty() || target.path.front() != L'/') target.path.insert(0, L"/");
  const INTERNET_PORT default_port = target.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  target.address = std::string(target.https ? "https://" : "http://") + from_wide(target.host) +
                   (target.port != default_port ? ":" + std::to_string(target.port) : "") + from_wide(target.path);
  return target;
}

// The address a Location header names, made absolute against the address
// that sent it.
std::wstring resolve_location(const Target& base, std::wstring location) {
  location = location.substr(0, location.find(L'#'));
  const std::size_t colon = location.find(L':');
  if (colon != std::wstring::npos && location.find_first_of(L"/?") > colon) return location;  // has a scheme
  const std::wstring scheme = base.https ? L"https:" : L"http:";
  if (location.starts_with(L"//")) return scheme + location;
  const INTERNET_PORT default_port = base.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  std::wstring origin = scheme + L"//" + base.host;
  if (base.port != default_port) origin += L":" + std::to_wstring(base.port);
  if (location.starts_with(L"/")) return origin + location;
  const std::wstring path = base.path.substr(0, base.path.find(L'?'));
  if (location.starts_with(L"?")) return origin + path + location;
  return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

// Whether the answer began with a valid status line: HTTP/1.x and a
// three-digit code. Wine's WinHTTP takes some answers without one.
bool has_status_line(HINTERNET request) {
  wchar_t version[16];
  DWORD bytes = sizeof version;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_VERSION, WINHTTP_HEADER_NAME_BY_INDEX, version, &bytes,
                           WINHTTP_NO_HEADER_INDEX) ||
      std::wstring_view(version, bytes / sizeof(wchar_t)).substr(0, 7) != L"HTTP/1.") {
    return false;
  }
  DWORD status = 0;
  bytes = sizeof status;
  return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &bytes, WINHTTP_NO_HEADER_INDEX) &&
         status >= 100 && status <= 999;
}

// The Location of a redirect answer, or nothing when the answer is not one.
// Every 3xx but 304 with a Location is followed, as other clients do.
std::optional<std::wstring> redirect_location(HINTERNET request) {
  DWORD status = 0;
  DWORD bytes = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &bytes, WINHTTP_NO_HEADER_INDEX) ||
      status < 300 || status > 399 || status == 304) {
    return std::nullopt;
  }
  bytes = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                      WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return std::nullopt;
  std::wstring location(bytes / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(), &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  location.resize(bytes / sizeof(wchar_t));
  return location;
}

// A proxy variable's value, [scheme://][user[:password]@]host[:port][/...],
// as WinHTTP takes it (parse_proxy). WinHTTP speaks to HTTP proxies only, so
// another scheme (a TLS or SOCKS proxy) cannot be used. A missing port is
// 1080, as libcurl has it.
struct NamedProxy {
  std::wstring server;  // host:port
  std::wstring user;
  std::wstring password;
};

std::optional<NamedProxy> parse_proxy(std::string_view value) {
  if (const std::size_t scheme = value.find("://"); scheme != std::string_view::npos) {
    std::string name(value.substr(0, scheme));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name != "http") return std::nullopt;
    value.remove_prefix(scheme + 3);
  }
  value = value.substr(0, value.find_first_of("/?#"));
  NamedProxy proxy;
  if (const std::size_t at = value.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = value.substr(0, at);
    const std::size_t colon = credentials.find(':');
    proxy.user = to_wide(platform::percent_decode_bytes(credentials.substr(0, colon)));
    if (colon != std::string_view::npos) {
      proxy.password = to_wide(platform::percent_decode_bytes(credentials.substr(colon + 1)));
    }
    value.remove_prefix(at + 1);
  }
  // A port follows the last colon, outside the brackets of an IPv6 address.
  std::string_view host = value;
  std::string_view port;
  const std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos) {
    host = value.substr(0, colon);
    port = value.substr(colon + 1);
  }
  if (host.empty() || port.find_first_not_of("0123456789") != std::string_view::npos || port.size() > 5) {
    return std::nullopt;
  }
  if (port.empty()) port = "1080";
  proxy.server = to_wide(std::string(host) + ":" + std::string(port));
  return proxy;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = to_wide(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  return from_wide(value);
}

// The user's proxy settings (Internet Options): a proxy set by hand is used
// with its bypass list; automatic detection or a configuration script is
// left to WinHTTP's automatic proxy; with neither, WinHTTP's own default
// configuration applies (the one "netsh winhttp" sets).
HINTERNET open_system_session() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) user = {};
  HINTERNET h = nullptr;
  if (user.fAutoDetect || user.lpszAutoConfigUrl != nullptr) {
    h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  } else if (user.lpszProxy != nullptr) {
    h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
                    user.lpszProxyBypass != nullptr ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
  }
  for (wchar_t* owned : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass}) {
    if (owned != nullptr) GlobalFree(owned);
  }
  if (h == nullptr) {
    h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return h;
}

// A session for one hop: through the proxy that the environment names for
// its address, straight where NO_PROXY names the host, and by the user's
// system proxy settings where the environment says nothing. Names of Windows
// variables ignore letter case, so HTTP_PROXY is http_proxy here.
struct Session {
  InternetHandle handle;
  std::optional<NamedProxy> proxy;
};

enum class SessionError { none, builder, proxy };

SessionError open_session(const Target& target, Session& session) {
  const EnvironmentProxy route =
      environment_proxy(target.https ? "https" : "http", from_wide(target.host), environment_variable);
  if (route.route == EnvironmentProxy::Route::proxy) {
    session.proxy = parse_proxy(route.proxy);
    if (!session.proxy) return SessionError::proxy;
    session.handle.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, session.proxy->server.c_str(),
                                   WINHTTP_NO_PROXY_BYPASS, 0);
  } else if (route.route == EnvironmentProxy::Route::direct) {
    session.handle.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
  } else {
    session.handle.h = open_system_session();
  }
  return session.handle.h == nullptr ? SessionError::builder : SessionError::none;
}

// The proxy's credentials, which WinHTTP answers a proxy's challenge with.
void give_proxy_credentials(HINTERNET request, const Session& session) {
  if (!session.proxy || session.proxy->user.empty()) return;
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(session.proxy->user.c_str()),
                   static_cast<DWORD>(session.proxy->user.size()));
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(session.proxy->password.c_str()),
                   static_cast<DWORD>(session.proxy->password.size()));
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> http_get_blocking(const std::string& url, const Limits& limits,
                                                              std::stop_token stop) {
  // The address must be a plain-HTTP one; TLS comes in only through a redirect.
  std::optional<Target> target = parse_target(to_wide(url));
  if (url.find('\0') != std::string::npos || !target || target->https) return failure("builder error", url);

  // WinHTTP's own time-outs are per operation; set to the phase's limit they
  // never end a transfer the deadlines allow, and they end a silent one where
  // closing the handle does not interrupt a waiting call (as under Wine).
  const int head_ms = static_cast<int>(std::min<long long>(limits.response.count(), 0x7fffffff));
  const DWORD body_ms = static_cast<DWORD>(std::min<long long>(limits.body.count(), 0x7fffffff));
  // The head deadline covers every hop of the redirects.
  const Clock::time_point head_deadline = Clock::now() + limits.response;

  // Redirects are followed here rather than by WinHTTP, which would take a
  // Location it cannot follow as the answer and counts hops its own way.
  for (int hop = 0;; ++hop) {
    // Each hop has its own session: the proxy depends on the address. No
    // agent text: WinHTTP then sends no User-Agent header.
    Session session;
    switch (open_session(*target, session)) {
      case SessionError::builder:
        return failure("builder error", target->address);
      case SessionError::proxy:
        return failure("error sending request", target->address);
      case SessionError::none:
        break;
    }
    WinHttpSetTimeouts(session.handle.h, head_ms, head_ms, head_ms, head_ms);
    InternetHandle connection;
    connection.h = WinHttpConnect(session.handle.h, target->host.c_str(), target->port, 0);
    if (connection.h == nullptr) return failure("error sending request", target->address);
    HINTERNET request =
        WinHttpOpenRequest(connection.h, L"GET", target->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_ESCAPE_DISABLE | (target->https ? WINHTTP_FLAG_SECURE : 0));
    if (request == nullptr) return failure("error sending request", target->address);
    give_proxy_credentials(request, session);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    // No cookies of ours, and none a redirect hop hands back.
    DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);

    BodyBuffer body(limits.max_body);
    enum class Outcome { ok, send, redirect, body_error, body_deadline, body_too_large } outcome = Outcome::ok;
    std::optional<std::wstring> location;
    bool closed_by_watchdog = false;
    Phase expired = Phase::done;
    {
      Watchdog watchdog(request, limits, head_deadline, stop);
      if (!WinHttpAddRequestHeaders(request, L"Accept: */*", static_cast<DWORD>(-1L),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) ||
          !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
          !WinHttpReceiveResponse(request, nullptr) || !has_status_line(request)) {
        outcome = Outcome::send;
      } else if ((location = redirect_location(request))) {
        outcome = Outcome::redirect;
      } else {
        watchdog.body_started();
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&body_ms), sizeof body_ms);
        if (!body.start(announced_length(request))) outcome = Outcome::body_too_large;
        std::uint8_t buffer[65536];
        // The stop is looked at between reads too, where closing the handle
        // does not interrupt a waiting call (as under Wine).
        while (outcome == Outcome::ok && !stop.stop_requested()) {
          // Only what has arrived is read, so that a read comes back with the
          // first bytes there are rather than once the buffer is full.
          DWORD available = 0;
          DWORD got = 0;
          if (!WinHttpQueryDataAvailable(request, &available) ||
              (available > 0 &&
               !WinHttpReadData(request, buffer, std::min<DWORD>(available, sizeof buffer), &got))) {
            // One wait that took the whole body limit: the deadline has
            // passed. (Wine reports the socket's own WSAETIMEDOUT.)
            const DWORD error = GetLastError();
            outcome = error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT ? Outcome::body_deadline
                                                                              : Outcome::body_error;
            break;
          }
          if (available == 0 || got == 0) break;
          if (!body.append({buffer, got})) outcome = Outcome::body_too_large;
        }
      }
      watchdog.finish();
      closed_by_watchdog = watchdog.closed_request();
      expired = watchdog.expired();
    }
    if (!closed_by_watchdog) WinHttpCloseHandle(request);

    if (expired == Phase::stopped || stop.stop_requested()) return platform::Err{kStoppedText};
    // A deadline that passed decides, whatever the interrupted call reported.
    if (expired == Phase::body || outcome == Outcome::body_deadline) {
      return platform::Err{"error decoding response body"};
    }
    if (expired == Phase::head) return failure("error sending request", target->address);
    switch (outcome) {
      case Outcome::ok:
        return body.take();
      case Outcome::body_too_large:
        return failure(body_too_large_text(limits.max_body).c_str(), target->address);
      case Outcome::send:
        return failure("error sending request", target->address);
      case Outcome::body_error:
      case Outcome::body_deadline:
        return failure("request or response body error", target->address);
      case Outcome::redirect:
        break;
    }
    if (hop == limits.max_redirects) return failure("error following redirect", target->address);
    const std::wstring next = resolve_location(*target, *location);
    target = parse_target(next);
    if (!target) return failure("error following redirect", from_wide(next));
  }
}

}  // namespace net
