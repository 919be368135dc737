#include "net/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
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

// For a test about one deadline: that one short, with the server silent ten
// times as long, and the other as long as in the program, so that a slow
// machine cannot run into that one instead.
net::Limits short_head_limit() {
  net::Limits limits;
  limits.response = 1s;
  return limits;
}
net::Limits short_body_limit() {
  net::Limits limits;
  limits.body = 1s;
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
  // Nobody listens at the https address, so the hop fails to connect: it was
  // attempted, which is what a redirect to https must do, where one to
  // another scheme is refused as a redirect.
  const std::string https = "https://127.0.0.1:" + std::to_string(testnet::unused_port()) + "/app-5.zip";
  LoopbackServer server([&](const Request& r, Connection& c) {
    const std::string to = r.target == "/tls" ? https : "ftp://127.0.0.1/app-5.zip";
    c.send(http_answer(301, "", "Location: " + to + "\r\n"));
  });

  auto tls = net::http_get_blocking(server.url("/tls"));
  ASSERT_FALSE(tls.ok());
  EXPECT_EQ(tls.error(), "error sending request for url (" + https + ")");

  auto ftp = net::http_get_blocking(server.url("/ftp"));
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
  auto got = net::http_get_blocking(url);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "error sending request for url (" + url + ")");
}

// Whatever comes back is no HTTP response: nothing was redirected.
TEST(HttpGet, AnAnswerWithoutAValidStatusLineIsASendingError) {
  const char* answers[] = {
      "garbage\r\n\r\n",
      "no status line at all, and no end of one",
      "HTTP/1.1 abc X\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
      "HTTP/4.0 200 X\r\nContent-Length: 0\r\n\r\n",
      "ICY 200 OK\r\n\r\n",
      "\r\n\r\n",
      "",
  };
  for (const char* answer : answers) {
    LoopbackServer server([&](const Request& r, Connection& c) {
      // Also after a redirect that went well.
      if (r.target == "/moved") {
        c.send(http_answer(302, "", "Location: /app-5.zip\r\n"));
      } else {
        c.send(answer);
      }
    });
    for (const char* path : {"/app-5.zip", "/moved"}) {
      auto got = net::http_get_blocking(server.url(path));
      ASSERT_FALSE(got.ok()) << answer;
      EXPECT_EQ(got.error(), "error sending request for url (" + server.url("/app-5.zip") + ")") << answer << path;
    }
  }
}

TEST(HttpGet, FailuresOfAMisbehavingServer) {
  const struct {
    const char* what;
    LoopbackServer::Handler handler;
    net::Limits limits;
    bool with_address;
    const char* error;
  } cases[] = {
      {"silent before its head", [](const Request&, Connection& c) { c.stall(10s); }, short_head_limit(), true,
       "error sending request"},
      {"head cut short", [](const Request&, Connection& c) { c.send("HTTP/1.1 200 X\r\nContent-Le"); }, {}, true,
       "error sending request"},
      {"silent inside its body",
       [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nfirst bytes");
         c.stall(10s);
       },
       short_body_limit(), false, "error decoding response body"},
      {"body broken off", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\nfirst bytes");
       }, {}, true, "request or response body error"},
      {"a transfer coding we do not know", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: bogus, chunked\r\n\r\n5\r\nbytes\r\n0\r\n\r\n");
       }, {}, true, "error decoding response body"},
      {"chunks broken off", [](const Request&, Connection& c) {
         c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n20\r\nshort");
       }, {}, true, "request or response body error"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(c.handler);
    const std::string url = server.url("/app-5.zip");
    auto got = net::http_get_blocking(url, c.limits);
    ASSERT_FALSE(got.ok()) << c.what;
    const std::string expected = std::string(c.error) + (c.with_address ? " for url (" + url + ")" : "");
    EXPECT_EQ(got.error(), expected) << c.what;
  }
}

TEST(HttpGet, TheBodyDeadlineStartsWhenTheHeadArrives) {
  // Each phase stays within its own limit, with nearly two seconds to spare
  // for a slow machine, while the whole exceeds either one.
  net::Limits limits;
  limits.response = 3800ms;
  limits.body = 3800ms;
  LoopbackServer server([](const Request&, Connection& c) {
    c.stall(2s);
    c.send("HTTP/1.1 200 X\r\nContent-Length: 8\r\n\r\nslow");
    c.stall(2s);
    c.send(" end");
  });
  auto got = net::http_get_blocking(server.url("/app-5.zip"), limits);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(text(*got), "slow end");
}

TEST(HttpGet, AHugeAnnouncedLengthIsNotTrusted) {
  // The server claims more than it sends and breaks off. Over the limit the
  // claim alone ends the body; within it the client fails as for any body
  // broken off. Neither tries to hold what was announced.
  const struct {
    const char* length;
    const char* error;
  } cases[] = {
      {"1125899906842624", "response body larger than 1 GiB"},
      {"1073741825", "response body larger than 1 GiB"},
      {"1073741824", "request or response body error"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const Request&, Connection& conn) {
      conn.send(std::string("HTTP/1.1 200 X\r\nContent-Length: ") + c.length + "\r\n\r\nonly this");
    });
    const std::string url = server.url("/app-5.zip");
    auto got = net::http_get_blocking(url);
    ASSERT_FALSE(got.ok()) << c.length;
    EXPECT_EQ(got.error(), std::string(c.error) + " for url (" + url + ")") << c.length;
  }
}

// A body over the limit fails with the limit's text whichever way the server
// gives its length; one of exactly the limit comes back whole.
TEST(HttpGet, ABodyOverTheLimitFailsHoweverItsLengthIsGiven) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::string piece(64 << 10, 'z');
  const auto answer = [&](const char* form, std::size_t size, Connection& c) {
    const std::string form_name = form;
    if (form_name == "announced") {
      c.send("HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    } else if (form_name == "chunked") {
      c.send("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n");
    } else {
      c.send("HTTP/1.1 200 X\r\nConnection: close\r\n\r\n");
    }
    for (std::size_t sent = 0; sent < size;) {
      const std::string part = piece.substr(0, std::min(piece.size(), size - sent));
      const bool went = form_name == "chunked" ? c.send(testnet::hex(part.size()) + "\r\n" + part + "\r\n") : c.send(part);
      if (!went) return;
      sent += part.size();
    }
    if (form_name == "chunked") c.send("0\r\n\r\n");
  };
  net::Limits limits;
  limits.max_body = kLimit;
  for (const char* form : {"announced", "chunked", "until close"}) {
    for (const std::size_t size : {kLimit + 1, kLimit}) {
      LoopbackServer server([&](const Request&, Connection& c) { answer(form, size, c); });
      const std::string url = server.url("/app-5.zip");
      auto got = net::http_get_blocking(url, limits);
      if (size > kLimit) {
        ASSERT_FALSE(got.ok()) << form;
        EXPECT_EQ(got.error(), "response body larger than 1 MiB for url (" + url + ")") << form;
      } else {
        ASSERT_TRUE(got.ok()) << form << ": " << got.error();
        EXPECT_EQ(text(*got), std::string(kLimit, 'z')) << form;
      }
    }
  }
}

// The most this process has held in memory since reset_peak(), as the kernel
// counts it.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) << 10;
  }
  return 0;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// With the program's own limit, a server that never ends its body (or sends
// 2 GiB) makes the GET fail with the limit's text once 1 GiB has come, and
// the client never holds much more than that: not twice it, and never what
// the server announced.
TEST(HttpGet, AnEndlessOrHugeBodyEndsAtTheLimitInBoundedMemory) {
  const std::string piece(1 << 20, 'e');
  const std::string chunk = testnet::hex(piece.size()) + "\r\n" + piece + "\r\n";
  constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
  const struct {
    const char* what;
    std::string head;
    bool chunked;
  } cases[] = {
      {"an endless chunked body", "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"2 GiB until the connection closes", "HTTP/1.1 200 X\r\nConnection: close\r\n\r\n", false},
      {"2 GiB announced", "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(kTwoGiB) + "\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const Request&, Connection& conn) {
      conn.send(c.head);
      for (std::uint64_t sent = 0; c.chunked || sent < kTwoGiB; sent += piece.size()) {
        if (!conn.send(c.chunked ? chunk : piece)) return;  // the client has gone
      }
    });
    const std::string url = server.url("/app-5.zip");
    // The program's own size limit; the time limit is widened, since moving
    // 1 GiB on a busy machine (under the sanitizers too) is no part of this.
    net::Limits own;
    own.body = std::chrono::minutes(10);
    const bool measured = reset_peak();
    auto got = net::http_get_blocking(url, own);
    const std::uint64_t peak = peak_resident_bytes();
    ASSERT_FALSE(got.ok()) << c.what;
    EXPECT_EQ(got.error(), "response body larger than 1 GiB for url (" + url + ")") << c.what;
    if (!measured) {
      std::cout << c.what << ": the peak cannot be measured here\n";
      continue;
    }
    std::cout << c.what << ": peak resident memory " << (peak >> 20) << " MiB\n";
    EXPECT_LT(peak, net::kMaxBodySize + net::kMaxBodySize / 2) << c.what;
  }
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
