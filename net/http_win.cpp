// http_get_blocking on WinHTTP.
//
// WinHTTP's own time-outs apply per operation, not to "the head within 30
// seconds, then the body within 30 more", so a watchdog thread keeps the two
// deadlines and, when one passes, closes the request handle, which makes the
// blocked WinHTTP call on this thread return with an error.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "net/http.h"
#include "platform/win_text.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using platform::from_wide;
using platform::to_wide;

// A Content-Length is the server's claim; we reserve up to this much from it.
constexpr std::uint64_t kMaxReserve = std::uint64_t{512} << 20;

struct InternetHandle {
  HINTERNET h = nullptr;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

enum class Phase { head, body, done };

// Closes the request once the deadline of the current phase has passed.
class Watchdog {
 public:
  Watchdog(HINTERNET request, const Limits& limits)
      : request_(request), limits_(limits), deadline_(Clock::now() + limits.response), thread_([this] { watch(); }) {}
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
      if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && Clock::now() >= deadline_ &&
          phase_ != Phase::done) {
        fired_ = true;
        fired_phase_ = phase_;
        WinHttpCloseHandle(request_);
        return;
      }
    }
  }

  HINTERNET request_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::head;
  Phase fired_phase_ = Phase::done;
  bool fired_ = false;
  Clock::time_point deadline_;
  std::thread thread_;
};

platform::Err failure(const char* kind, const std::string& address) {
  return platform::Err{std::string(kind) + " for url (" + address + ")"};
}

// The address the request ended at (after redirects), for error texts.
std::string current_url(HINTERNET request, const std::string& fallback) {
  DWORD bytes = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &bytes);
  if (bytes == 0) return fallback;
  std::wstring url(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &bytes)) return fallback;
  url.resize(bytes / sizeof(wchar_t));
  while (!url.empty() && url.back() == L'\0') url.pop_back();
  return url.empty() ? fallback : from_wide(url);
}

std::uint64_t announced_length(HINTERNET request) {
  wchar_t text[32];
  DWORD bytes = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &bytes,
                           WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return std::wcstoull(text, nullptr, 10);
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> http_get_blocking(const std::string& url, const Limits& limits) {
  // The address must be a plain-HTTP one; TLS comes in only through a redirect.
  const std::wstring wide_url = to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.find('\0') != std::string::npos ||
      !WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts) ||
      parts.nScheme != INTERNET_SCHEME_HTTP || parts.dwHostNameLength == 0) {
    return failure("builder error", url);
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  // Errors name the address in its normal form, with the path it is asked for.
  const std::string address = "http://" + from_wide(host) +
                              (parts.nPort != INTERNET_DEFAULT_HTTP_PORT ? ":" + std::to_string(parts.nPort) : "") +
                              from_wide(path);

  // No agent text: WinHTTP then sends no User-Agent header. The user's system
  // proxy settings apply (the automatic kind where the system has it).
  InternetHandle session;
  session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (session.h == nullptr) {
    session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session.h == nullptr) return failure("builder error", address);
  // WinHTTP's own time-outs are per operation; set to the phase's limit they
  // never end a transfer the deadlines allow, and they end a silent one where
  // closing the handle does not interrupt a waiting call (as under Wine).
  const int head_ms = static_cast<int>(std::min<long long>(limits.response.count(), 0x7fffffff));
  const DWORD body_ms = static_cast<DWORD>(std::min<long long>(limits.body.count(), 0x7fffffff));
  WinHttpSetTimeouts(session.h, head_ms, head_ms, head_ms, head_ms);

  InternetHandle connection;
  connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
  if (connection.h == nullptr) return failure("error sending request", address);

  HINTERNET request = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_ESCAPE_DISABLE);
  if (request == nullptr) return failure("builder error", address);

  DWORD redirects = static_cast<DWORD>(std::max(limits.max_redirects, 0));
  WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  DWORD policy = limits.max_redirects > 0 ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // No cookies of ours, and none a redirect hop hands back.
  DWORD no_cookies = WINHTTP_DISABLE_COOKIES;
  WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &no_cookies, sizeof no_cookies);

  std::vector<std::uint8_t> body;
  std::string where = address;
  enum class Outcome { ok, send, redirect, body_error, body_deadline } outcome = Outcome::ok;
  bool closed_by_watchdog = false;
  Phase expired = Phase::done;
  {
    Watchdog watchdog(request, limits);
    if (!WinHttpAddRequestHeaders(request, L"Accept: */*", static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) ||
        !WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request, nullptr)) {
      outcome = GetLastError() == ERROR_WINHTTP_REDIRECT_FAILED ? Outcome::redirect : Outcome::send;
    } else {
      watchdog.body_started();
      WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&body_ms), sizeof body_ms);
      if (const std::uint64_t length = announced_length(request); length > 0) {
        body.reserve(static_cast<std::size_t>(std::min(length, kMaxReserve)));
      }
      std::uint8_t buffer[65536];
      for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer, sizeof buffer, &got)) {
          // One read that waited the whole body limit: the deadline has passed.
          // (Wine reports the socket's own WSAETIMEDOUT.)
          const DWORD error = GetLastError();
          outcome = error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT ? Outcome::body_deadline
                                                                            : Outcome::body_error;
          break;
        }
        if (got == 0) break;
        body.insert(body.end(), buffer, buffer + got);
      }
    }
    watchdog.finish();
    closed_by_watchdog = watchdog.closed_request();
    expired = watchdog.expired();
    if (!closed_by_watchdog && outcome != Outcome::ok) where = current_url(request, address);
  }
  if (!closed_by_watchdog) WinHttpCloseHandle(request);

  // A deadline that passed decides, whatever the interrupted call reported.
  if (expired == Phase::body || outcome == Outcome::body_deadline) {
    return platform::Err{"error decoding response body"};
  }
  if (expired == Phase::head) return failure("error sending request", address);
  switch (outcome) {
    case Outcome::ok:
      return body;
    case Outcome::redirect:
      return failure("error following redirect", where);
    case Outcome::send:
      return failure("error sending request", where);
    case Outcome::body_error:
    case Outcome::body_deadline:
      break;
  }
  return failure("request or response body error", where);
}

}  // namespace net
