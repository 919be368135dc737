// The reading of the proxy variables that the Windows client uses, against
// libcurl itself (the Linux client's): for each environment, the proxy that
// libcurl really connects to must be the one our reading names.
#include "net/proxy_env.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/loopback_server.h"
#include "tests/support/fake_programs.h"

namespace {

using testnet::LoopbackServer;

// Every variable either reader may consult. Each case first passes all of them to ScopedEnv with
// std::nullopt and only then its own values, so nothing inherited from the shell running the tests
// can pick a proxy.
constexpr const char* kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Lookup for environment_proxy over the same process environment libcurl reads. It keeps an unset
// variable (nullopt) apart from one set to "". The case with an empty http_proxy beside all_proxy
// needs this, since there the empty value must fall through to all_proxy.
std::optional<std::string> from_process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A proxy for each variable, so that the one a client connects to tells
// which variable it took.
class Proxies {
 public:
  // One server per proxy variable; no_proxy and NO_PROXY name none. Each answers any request at
  // once with a 502, so a curl transfer through a proxy ends quickly and leaves a recorded request
  // behind.
  Proxies() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      servers_.emplace(name, std::make_unique<LoopbackServer>([](const testnet::Request&, testnet::Connection& c) {
                         c.send(testnet::http_answer(502, "proxy"));
                       }));
    }
  }
  std::string value_for(const std::string& variable) const {
    return "http://127.0.0.1:" + std::to_string(servers_.at(variable)->port());
  }
  // The variables whose proxy has been asked anything so far.
  std::vector<std::string> used() const {
    std::vector<std::string> names;
    // A server logs each request whose head it reads, so a non-empty log means curl connected to
    // that proxy.
    for (const auto& [name, server] : servers_) {
      if (!server->requests().empty()) names.push_back(name);
    }
    return names;
  }
  // The variable whose proxy the value names; empty when none.
  std::string variable_of(const std::string& value) const {
    // Matches only the exact string value_for builds. A value our reading has rewritten, for
    // instance with a trailing slash, names no variable and yields "".
    for (const auto& [name, server] : servers_) {
      if (value == value_for(name)) return name;
    }
    return "";
  }

 private:
  // Held through unique_ptr because a LoopbackServer owns a thread and a mutex and cannot be moved
  // into the map. Destroying Proxies joins every server thread.
  std::map<std::string, std::unique_ptr<LoopbackServer>> servers_;
};

TEST(ProxyEnvironment, NamesTheProxyThatLibcurlUses) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  LoopbackServer direct([](const testnet::Request&, testnet::Connection& c) { c.send(testnet::http_answer(200, "direct")); });
  // The named host lies under the reserved .invalid domain and never resolves, so curl reaches a
  // server only through a proxy. The loopback URL goes to direct, which answers 200 whenever no
  // proxy is taken.
  const std::string named = "http://app.corlix.invalid/app-5.zip";
  const std::string secure = "https://app.corlix.invalid/app-5.zip";
  const std::string loopback = direct.url("/app-5.zip");

  // Variables given as "proxy" take the proxy of their own name.
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string host;
    std::string expected;  // the variable whose proxy is used; "" for none
  };
  const std::string proxy = "proxy";
  // The expectations pin down these rules. HTTP_PROXY alone is ignored for http URLs, while
  // ALL_PROXY is taken. no_proxy outranks NO_PROXY even when empty. An entry excludes the host
  // itself or any domain ending on a dot boundary, ignoring case and a final dot. "*" counts only
  // as the whole list. An IP host is matched by its address or a CIDR range, not by another
  // spelling of it or by localhost.
  const Case cases[] = {
      {{{"http_proxy", proxy}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"HTTP_PROXY", proxy}}, named, "app.corlix.invalid", ""},
      {{{"HTTP_PROXY", proxy}, {"ALL_PROXY", proxy}}, named, "app.corlix.invalid", "ALL_PROXY"},
      {{{"http_proxy", proxy}, {"HTTP_PROXY", proxy}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"https_proxy", proxy}, {"HTTPS_PROXY", proxy}}, secure, "app.corlix.invalid", "https_proxy"},
      {{{"HTTPS_PROXY", proxy}}, secure, "app.corlix.invalid", "HTTPS_PROXY"},
      {{{"http_proxy", proxy}}, secure, "app.corlix.invalid", ""},
      {{{"https_proxy", proxy}}, named, "app.corlix.invalid", ""},
      {{{"all_proxy", proxy}, {"ALL_PROXY", proxy}}, named, "app.corlix.invalid", "all_proxy"},
      {{{"ALL_PROXY", proxy}}, secure, "app.corlix.invalid", "ALL_PROXY"},
      {{{"http_proxy", ""}, {"all_proxy", proxy}}, named, "app.corlix.invalid", "all_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "*"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"NO_PROXY", "*"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "example.com"}, {"NO_PROXY", "*"}}, named, "app.corlix.invalid",
       "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", ""}, {"NO_PROXY", "*"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "corlix.invalid"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", ".corlix.invalid"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "CORLIX.INVALID."}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "lix.invalid"}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "app.corlix.invalid.sub"}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "*.corlix.invalid"}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "example.com, corlix.invalid"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "example.com corlix.invalid"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", ",,example.com,,\tcorlix.invalid ,"}}, named, "app.corlix.invalid", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "*,example.com"}}, named, "app.corlix.invalid", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "127.0.0.1"}}, loopback, "127.0.0.1", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "127.0.0.0/8"}}, loopback, "127.0.0.1", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "127.0.0.1/0"}}, loopback, "127.0.0.1", ""},
      {{{"http_proxy", proxy}, {"no_proxy", "127.0.0.2/32"}}, loopback, "127.0.0.1", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "127.1.0.0/16"}}, loopback, "127.0.0.1", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "127.000.0.1"}}, loopback, "127.0.0.1", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "localhost"}}, loopback, "127.0.0.1", "http_proxy"},
      {{{"http_proxy", proxy}, {"no_proxy", "0.0.1"}}, loopback, "127.0.0.1", "http_proxy"},
  };
  for (const Case& c : cases) {
    std::string trace = c.url + " with";
    for (const auto& [name, value] : c.env) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    Proxies proxies;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (const char* name : kVariables) env.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    for (const auto& [name, value] : c.env) {
      const bool is_proxy = value == proxy;
      // Only the marker value is swapped for a proxy URL; others, such as "" or "*", are set
      // literally.
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, is_proxy ? proxies.value_for(name) : value));
    }

    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // Discards the body by reporting every byte as taken; without a write function libcurl would
    // print it to stdout.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    // The result is ignored. The named host fails without a proxy and every proxy answers 502, and
    // only which proxy was asked matters.
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const std::vector<std::string> used = proxies.used();
    ASSERT_LE(used.size(), 1u);
    const std::string by_curl = used.empty() ? "" : used.front();
    EXPECT_EQ(by_curl, c.expected) << "libcurl";

    const net::EnvironmentProxy ours =
        net::environment_proxy(c.url.starts_with("https:") ? "https" : "http", c.host, from_process_environment);
    // A proxy route is mapped back to the variable whose server its URL names; any other route
    // counts as no proxy.
    const std::string by_us = ours.route == net::EnvironmentProxy::Route::proxy ? proxies.variable_of(ours.proxy) : "";
    EXPECT_EQ(by_us, c.expected) << "ours";
    // Without a proxy the way is "straight" only where NO_PROXY said so;
    // otherwise the environment has not spoken (the system's proxy applies).
    const bool no_proxy_given = c.env.contains("no_proxy") || c.env.contains("NO_PROXY");
    // E.g. http_proxy with no_proxy "*" expects "" with no_proxy given, so the route must not be
    // unset. HTTP_PROXY alone expects "" with no no_proxy, so the route must be unset.
    EXPECT_EQ(ours.route == net::EnvironmentProxy::Route::unset, c.expected.empty() && !no_proxy_given);
  }
}

}  // namespace
