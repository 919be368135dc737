// The download's proxy on Windows: the proxy variables of the environment as
// libcurl reads them on Linux, the user's system proxy where they say nothing.
// The proxies here are loopback servers of the test's own that note the
// request line (absolute-form when a client speaks to a proxy).
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http.h"
#include "tests/win/win_support.h"

namespace {

using namespace std::chrono_literals;

std::string answer(int status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A server on 127.0.0.1 that notes each request's head and answers it with
// what its handler makes of the head; one connection at a time, each closed
// after its answer.
class RecordingServer {
 public:
  using Handler = std::function<std::string(const std::string& head)>;

  explicit RecordingServer(Handler handler) : handler_(std::move(handler)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the recording server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RecordingServer() {
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }

  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string local_authority() const { return "localhost:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + authority() + path; }
  // The request lines received so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& head : heads_) lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
  }

 private:
  // Waits up to 50 ms for the socket to become readable.
  static bool readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{0, 50000};
    return select(0, &set, nullptr, nullptr, &wait) > 0;
  }

  void serve() {
    while (!stopping_) {
      if (!readable(listener_)) continue;
      const SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      std::string head;
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (head.find("\r\n\r\n") == std::string::npos && !stopping_ && std::chrono::steady_clock::now() < give_up) {
        if (!readable(s)) continue;
        char buffer[4096];
        const int got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, got);
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        head.resize(head.find("\r\n\r\n"));
        {
          std::lock_guard lock(mutex_);
          heads_.push_back(head);
        }
        const std::string reply = handler_(head);
        send(s, reply.data(), static_cast<int>(reply.size()), 0);
      }
      shutdown(s, SD_SEND);
      closesocket(s);
    }
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// A request line with the port 80 of an http address left out: WinHTTP
// writes the absolute form with it under Wine and without it on Windows.
std::string without_default_port(std::string line) {
  const std::size_t scheme = line.find("http://");
  if (scheme == std::string::npos) return line;
  const std::size_t path = line.find_first_of("/ ", scheme + 7);
  if (path != std::string::npos && line.compare(path - 3, 3, ":80") == 0) line.erase(path - 3, 3);
  return line;
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

net::Limits short_limits() {
  net::Limits limits;
  limits.response = 10s;
  limits.body = 10s;
  return limits;
}

// Every proxy variable, cleared for the test and put back after it. Windows
// variable names ignore letter case: HTTP_PROXY and http_proxy are one. (A
// list, since a ScopedEnv must never be moved: a moved-from copy would put
// the old value back.)
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::wstring, std::string>& values) {
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy", L"no_proxy"}) {
      cleared_.emplace_back(name, L"");
    }
    for (const auto& [name, value] : values) set_.emplace_back(name.c_str(), wintest::wide(value));
  }

 private:
  std::list<wintest::ScopedEnv> cleared_;
  std::list<wintest::ScopedEnv> set_;
};

TEST(HttpProxy, TheProxyVariablesChooseTheWayAsOnLinux) {
  RecordingServer direct([](const std::string&) { return answer(200, "direct"); });
  RecordingServer a([](const std::string& head) {
    if (head.find("/to-https ") != std::string::npos) {
      return answer(302, "", "Location: https://secure.corlix.invalid/app-5.zip\r\n");
    }
    return answer(200, "via a");
  });
  RecordingServer b([](const std::string&) { return answer(200, "via b"); });
  RecordingServer c([](const std::string&) { return answer(403, "no tunnel"); });
  const std::string named_host = "http://app.corlix.invalid/app-5.zip";
  const std::string loopback = direct.url("/app-5.zip");

  struct Case {
    const char* what;
    std::map<std::wstring, std::string> env;
    std::string url;
    std::optional<std::string> body;  // nothing: the download fails
    const RecordingServer* proxy;     // the one that saw the request, if any
    std::string line;                 // the request line it saw
  };
  const Case cases[] = {
      {"HTTP_PROXY, without a scheme", {{L"HTTP_PROXY", a.authority()}}, named_host, "via a", &a,
       "GET " + named_host + " HTTP/1.1"},
      {"http_proxy as an address, with port and query",
       {{L"http_proxy", "http://" + a.authority() + "/"}},
       "http://app.corlix.invalid:8080/app-5.zip?x=1", "via a", &a,
       "GET http://app.corlix.invalid:8080/app-5.zip?x=1 HTTP/1.1"},
      {"ALL_PROXY", {{L"ALL_PROXY", b.authority()}}, named_host, "via b", &b, "GET " + named_host + " HTTP/1.1"},
      {"http_proxy before all_proxy", {{L"http_proxy", a.authority()}, {L"all_proxy", b.authority()}}, named_host,
       "via a", &a, "GET " + named_host + " HTTP/1.1"},
      {"an empty http_proxy counts as unset", {{L"http_proxy", ""}, {L"all_proxy", b.authority()}}, named_host,
       "via b", &b, "GET " + named_host + " HTTP/1.1"},
      {"https_proxy is not for http", {{L"https_proxy", c.authority()}}, loopback, "direct", nullptr, ""},
      // (The proxy named "localhost" here: Wine's WinHTTP sends a proxy whose
      // host name equals the address's the origin-form request line.)
      {"a loopback address goes through the proxy too", {{L"http_proxy", a.local_authority()}}, loopback, "via a",
       &a, "GET " + loopback + " HTTP/1.1"},
      {"NO_PROXY names the address", {{L"http_proxy", a.authority()}, {L"NO_PROXY", "127.0.0.1"}}, loopback,
       "direct", nullptr, ""},
      {"NO_PROXY *", {{L"http_proxy", a.authority()}, {L"no_proxy", "*"}}, loopback, "direct", nullptr, ""},
      {"NO_PROXY of a network, after another entry",
       {{L"http_proxy", a.authority()}, {L"no_proxy", "example.com, 127.0.0.0/8"}}, loopback, "direct", nullptr, ""},
      {"localhost is not 127.0.0.1", {{L"http_proxy", a.local_authority()}, {L"no_proxy", "localhost"}}, loopback,
       "via a", &a, "GET " + loopback + " HTTP/1.1"},
      {"NO_PROXY of the domain: straight to a name nobody resolves",
       {{L"http_proxy", a.authority()}, {L"no_proxy", ".CORLIX.invalid"}}, named_host, std::nullopt, nullptr, ""},
      {"NO_PROXY of a domain that only ends alike",
       {{L"http_proxy", a.authority()}, {L"no_proxy", "corlix.invalid"}}, "http://app.notcorlix.invalid/app-5.zip",
       "via a", &a, "GET http://app.notcorlix.invalid/app-5.zip HTTP/1.1"},
      {"a SOCKS proxy cannot be used", {{L"http_proxy", "socks5://" + a.authority()}}, named_host, std::nullopt,
       nullptr, ""},
      {"a redirect to https takes https_proxy",
       {{L"http_proxy", a.authority()}, {L"https_proxy", c.authority()}}, "http://app.corlix.invalid/to-https",
       std::nullopt, &c, "CONNECT secure.corlix.invalid:443 HTTP/1.1"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::vector<std::string> before[] = {direct.lines(), a.lines(), b.lines(), c.lines()};
    ProxyEnvironment env(test.env);
    const auto got = net::http_get_blocking(test.url, short_limits());
    if (test.body) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(text(*got), *test.body);
    } else {
      ASSERT_FALSE(got.ok()) << text(*got);
    }
    const RecordingServer* servers[] = {&direct, &a, &b, &c};
    for (int i = 0; i < 4; ++i) {
      const std::vector<std::string> lines = servers[i]->lines();
      const std::vector<std::string> added(lines.begin() + static_cast<long>(before[i].size()), lines.end());
      if (servers[i] == test.proxy) {
        ASSERT_FALSE(added.empty()) << "the proxy saw nothing";
        EXPECT_EQ(without_default_port(added.back()), test.line);
      } else if (i > 0) {
        // The first hop of the https redirect went through a, as it should.
        if (!(servers[i] == &a && test.proxy == &c)) {
          EXPECT_TRUE(added.empty()) << "proxy " << i << ": " << added[0];
        }
      }
    }
  }
  // What the unusable proxy and the straight way to a name nobody resolves
  // report.
  {
    ProxyEnvironment env({{L"http_proxy", "socks5://" + a.authority()}});
    EXPECT_EQ(net::http_get_blocking(named_host, short_limits()).error(),
              "error sending request for url (" + named_host + ")");
  }
}

TEST(HttpProxy, ProxyCredentialsAnswerTheProxysChallenge) {
  // "corlix:p@ss" in Base64.
  RecordingServer proxy([](const std::string& head) {
    if (head.find("\r\nProxy-Authorization: Basic Y29ybGl4OnBAc3M=") == std::string::npos) {
      return answer(407, "who are you", "Proxy-Authenticate: Basic realm=\"corlix\"\r\n");
    }
    return answer(200, "welcome");
  });
  ProxyEnvironment env({{L"http_proxy", "http://corlix:p%40ss@" + proxy.authority()}});
  const auto got = net::http_get_blocking("http://app.corlix.invalid/app-5.zip", short_limits());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), "welcome");
}

// The user's proxy settings of Internet Options, as the system keeps them
// (the connection settings record under the current user's key), set for the
// test and put back after it.
class UserProxySetting {
 public:
  explicit UserProxySetting(const std::string& proxy) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.emplace(size);
      RegQueryValueExW(key_, kValue, nullptr, nullptr, old_->data(), &size);
    }
    // Version, change counter, flags (a proxy set by hand), then the proxy,
    // the bypass list and the configuration script address, each a length
    // and its characters.
    std::vector<BYTE> record;
    const auto put = [&](DWORD value) {
      record.insert(record.end(), reinterpret_cast<BYTE*>(&value), reinterpret_cast<BYTE*>(&value) + 4);
    };
    constexpr DWORD kProxySetByHand = 0x2;
    put(0x46);
    put(1);
    put(kProxySetByHand);
    put(static_cast<DWORD>(proxy.size()));
    record.insert(record.end(), proxy.begin(), proxy.end());
    put(0);
    put(0);
    record.resize(record.size() + 32);
    RegSetValueExW(key_, kValue, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
  }
  ~UserProxySetting() {
    if (old_) {
      RegSetValueExW(key_, kValue, 0, REG_BINARY, old_->data(), static_cast<DWORD>(old_->size()));
    } else {
      RegDeleteValueW(key_, kValue);
    }
    RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
  HKEY key_ = nullptr;
  std::optional<std::vector<BYTE>> old_;
};

// Where the environment names no proxy, the user's own proxy setting applies;
// the environment's choices still come first.
TEST(HttpProxy, WithoutProxyVariablesTheUsersProxySettingApplies) {
  RecordingServer direct([](const std::string&) { return answer(200, "direct"); });
  RecordingServer user([](const std::string&) { return answer(200, "via the user's proxy"); });
  RecordingServer named([](const std::string&) { return answer(200, "via the variable's proxy"); });
  UserProxySetting setting(user.local_authority());
  const std::string url = direct.url("/app-5.zip");
  const struct {
    std::map<std::wstring, std::string> env;
    std::string body;
  } cases[] = {
      {{}, "via the user's proxy"},
      {{{L"no_proxy", "example.com"}}, "via the user's proxy"},
      {{{L"https_proxy", named.local_authority()}}, "via the user's proxy"},
      {{{L"no_proxy", "127.0.0.1"}}, "direct"},
      {{{L"http_proxy", named.local_authority()}}, "via the variable's proxy"},
  };
  for (const auto& c : cases) {
    ProxyEnvironment env(c.env);
    const auto got = net::http_get_blocking(url, short_limits());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(text(*got), c.body);
  }
  EXPECT_EQ(user.lines(), std::vector<std::string>(3, "GET " + url + " HTTP/1.1"));
}

}  // namespace
