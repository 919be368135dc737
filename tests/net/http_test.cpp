#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using testnet::Connection;
using testnet::http_answer;
using testnet::LoopbackServer;
using testnet::Request;

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Short deadlines so that the stalling servers below fail fast.
net::Limits short_limits() {
  net::Limits limits;
  limits.response = 300ms;
  limits.body = 300ms;
  return limits;
}

TEST(HttpGet, SendsOnlyGetWithHostAndAcceptAndReturnsTheBodyWhole) {
  const std::string body("zip\0body\r\n\r\nwith breaks", 24);
  LoopbackServer server([&](const Request&, Connection& c) { c.send(http_answer(200, body)); });

  auto got = net::http_get_blocking(server.url("/app-5.zip"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), body);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head.substr(0, requests[0].head.find("\r\n")), "GET /app-5.zip HTTP/1.1");
  const std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port()), "Accept: */*"};
  EXPECT_EQ(requests[0].header_lines, expected);
}

TEST(HttpGet, ReturnsTheBodyWhateverTheStatus) {
  for (int status : {200, 204, 404, 500}) {
    const std::string body = status == 204 ? "" : "<html>page " + std::to_string(status) + "</html>";
    LoopbackServer server([&](const Request&, Connection& c) { c.send(http_answer(status, body)); });
    auto got = net::http_get_blocking(server.url("/app-5.zip"));
    ASSERT_TRUE(got.ok()) << status << ": " << got.error();
    EXPECT_EQ(text(*got), body) << status;
  }
}

TEST(HttpGet, ReadsABodyWithoutLengthOrInChunks) {
  const std::string until_close = "HTTP/1.1 200 X\r\nConnection: close\r\n\r\nread until the end";
  const std::string chunked =
      "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nread \r\nd\r\nuntil the end\r\n0\r\n\r\n";
  for (const std::string& answer : {until_close, chunked}) {
    LoopbackServer server([&](const Request&, Connection& c) { c.send(answer); });
    auto got = net::http_get_blocking(server.url("/"));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(text(*got), "read until the end");
  }
}

// /hop/<k> redirects to /hop/<k+1> until <k> reaches `last`, which answers.
LoopbackServer::Handler chain_of(int last) {
  return [last](const Request& r, Connection& c) {
    const int k = std::stoi(r.target.substr(5));
    if (k < last) {
      c.send(http_answer(302, "moved", "Location: /hop/" + std::to_string(k + 1) + "\r\n"));
    } else {
      c.send(http_answer(200, "archive"));
    }
  };
}

TEST(HttpGet, FollowsTenRedirectsAndKeepsOnlyTheLastBody) {
  LoopbackServer server(chain_of(10));
  auto got = net::http_get_blocking(server.url("/hop/0"));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), "archive");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests.back().target, "/hop/10");
}

TEST(HttpGet, RefusesTheEleventhRedirectNamingTheAddressThatAnsweredIt) {
  LoopbackServer server(chain_of(11));
  auto got = net::http_get_blocking(server.url("/hop/0"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "error following redirect for url (" + server.url("/hop/10") + ")");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpGet, RedirectsMayLeadToHttpsButToNothingElse) {
  // Our server speaks no TLS, so the https hop fails in its handshake: it was
  // attempted, which is what a redirect to https must do.
  LoopbackServer plain([](const Request&, Connection& c) { c.stall(5s); });
  const std::string https = "https://127.0.0.1:" + std::to_string(plain.port()) + "/app-5.zip";
  LoopbackServer server([&](const Request& r, Connection& c) {
    const std::string to = r.target == "/tls" ? https : "ftp://127.0.0.1/app-5.zip";
    c.send(http_answer(301, "", "Location: " + to + "\r\n"));
  });

  auto tls = net::http_get_blocking(server.url("/tls"), short_limits());
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error(), "error sending request for url (" + https + ")");

  auto ftp = net::http_get_blocking(server.url("/ftp"), short_limits());
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error(), "error following redirect for url (ftp://127.0.0.1/app-5.zip)");
}

TEST(HttpGet, RefusesAddressesThatAreNotPlainHttp) {
  const struct {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://[::1", "builder error for url (http://[::1)"},
      {"not a url", "builder error for url (not a url)"},
      {"", "builder error for url ()"},
      {"https://127.0.0.1:1/app-5.zip", "builder error for url (https://127.0.0.1:1/app-5.zip)"},
      {"ftp://127.0.0.1/app-5.zip", "builder error for url (ftp://127.0.0.1/app-5.zip)"},
  };
  for (const auto& c : cases) {
    auto got = net::http_get_blocking(c.url);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(HttpGet, ConnectionRefusedIsASendingError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testnet::unused_port()) + "/app-5.zip";
  auto got = net::http_get_blocking(url, short_limits());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "error sending request for url (" + url + ")");
}

TEST(HttpGet, FailuresOfAMisbehavingServer) {
  const struct {
    const char* what;
    LoopbackServer::Handler handler;
    bool with_address;
    const char* error;
  } cases[] = {
      {"silent before its head", [](const Request&, Connection& c) { c.stall(10s); }, true,
       "error sending request"},
      {"head cut short", [](const Request&, Connection& c) { c.send("HTTP/1.1 200 X\r\nContent-Le"); }, true,
       "error sending request"},
      {"silent inside its body",
       [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nfirst bytes");
         c.stall(10s);
       },
       false, "error decoding response body"},
      {"body broken off", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nfirst bytes");
       }, true, "request or response body error"},
      {"a transfer coding we do not know", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: bogus, chunked\r\n\r\n5\r\nbytes\r\n0\r\n\r\n");
       }, true, "error decoding response body"},
      {"chunks broken off", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n20\r\nshort");
       }, true, "request or response body error"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.handler);
    const std::string url = server.url("/app-5.zip");
    auto got = net::http_get_blocking(url, short_limits());
    ASSERT_FALSE(got.ok()) << c.what;
    const std::string expected = std::string(c.error) + (c.with_address ? " for url (" + url + ")" : "");
    EXPECT_EQ(got.error(), expected) << c.what;
  }
}

TEST(HttpGet, TheBodyDeadlineStartsWhenTheHeadArrives) {
  // Each phase stays within its own limit while the whole exceeds either one.
  net::Limits limits;
  limits.response = 1500ms;
  limits.body = 1500ms;
  LoopbackServer server([](const Request&, Connection& c) {
    c.stall(900ms);
    c.send("HTTP/1.1 200 X\r\nContent-Length: 8\r\n\r\nslow");
    c.stall(900ms);
    c.send(" end");
  });
  auto got = net::http_get_blocking(server.url("/app-5.zip"), limits);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), "slow end");
}

TEST(HttpGet, AHugeAnnouncedLengthIsNotTrusted) {
  // The server claims a petabyte and breaks off: the client must fail
  // normally, not try to hold what was announced.
  LoopbackServer server([](const Request&, Connection& c) {
    c.send("HTTP/1.1 200 X\r\nContent-Length: 1125899906842624\r\n\r\nonly this");
  });
  const std::string url = server.url("/app-5.zip");
  auto got = net::http_get_blocking(url, short_limits());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "request or response body error for url (" + url + ")");
}

TEST(HttpGet, AStopAbandonsTheTransferWhereverItWaits) {
  const struct {
    const char* what;
    LoopbackServer::Handler handler;
  } cases[] = {
      {"silent before its head", [](const Request&, Connection& c) { c.stall(20s); }},
      {"silent inside its body",
       [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nfirst bytes");
         c.stall(20s);
       }},
      {"dribbling its body",
       [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 400\r\n\r\n");
         for (int i = 0; i < 400 && c.send("x"); ++i) c.stall(50ms);
       }},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.handler);
    std::stop_source stop;
    std::thread stopper([&] {
      while (server.requests().empty()) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto asked = std::chrono::steady_clock::now();
    auto got = net::http_get_blocking(server.url("/app-5.zip"), net::Limits{}, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - asked;
    stopper.join();
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), net::kStoppedText) << c.what;
    // About a second after the stop; the server would have kept it 20 s.
    EXPECT_LT(took, 10s) << c.what;
  }
}

// The proxy named by the environment carries the request, as curl reads it.
TEST(HttpGet, GoesThroughTheProxyOfTheEnvironment) {
  LoopbackServer proxy([](const Request&, Connection& c) { c.send(http_answer(200, "via proxy")); });
  setenv("http_proxy", proxy.url("").c_str(), 1);
  auto got = net::http_get_blocking("http://download.corlix.invalid/app-5.zip");
  unsetenv("http_proxy");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), "via proxy");
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://download.corlix.invalid/app-5.zip");
  // Proxy-Connection is for the proxy alone; what the server gets is Host and Accept.
  const std::vector<std::string> expected{"Host: download.corlix.invalid", "Proxy-Connection: Keep-Alive",
                                          "Accept: */*"};
  EXPECT_EQ(requests[0].header_lines, expected);
}

}  // namespace
