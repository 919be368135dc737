// install_app on Windows: the archive comes over WinHTTP from a loopback
// server, is saved in the temporary folder and extracted with Windows paths.
#include <httplib.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/call.h"
#include "net/http.h"
#include "platform/sha256.h"
#include "src/commands.h"
#include "tests/src/install_zip_writer.h"
#include "tests/win/win_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host::Json;

// A server on 127.0.0.1 at a free port, stopped when the test ends. It notes
// the headers of every request it gets.
class LoopbackServer {
 public:
  LoopbackServer() {
    // One request per connection, so that stopping never waits for an idle
    // keep-alive connection to time out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(10ms);
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void note(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.headers);
  }
  std::vector<httplib::Headers> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Headers> requests_;
};

struct Recorder : host::EventEmitter {
  std::vector<std::pair<std::string, Json>> events;
  void emit_event(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstallApp, ExtractsADownloadedArchiveWithWindowsPaths) {
  using testzip::Method;
  const std::vector<std::uint8_t> archive = testzip::make_zip({
      testzip::folder("bin/"),
      {"bin/app.txt", std::string(20000, 'x') + "end", Method::deflate},
      {"a/b/c.txt", "deep, no folder entries before it", Method::stored},
      {"../notes.txt", "climbs out", Method::deflate},
      {"D:\\x\\y.txt", "drive prefix", Method::stored},
      {"/abs/path", "rooted", Method::stored},
      {"Папка/файл.txt", "UTF-8 name", Method::deflate},
  });
  LoopbackServer server;
  server.server().Get("/app-5.zip", [&](const httplib::Request& request, httplib::Response& response) {
    server.note(request);
    response.set_content(reinterpret_cast<const char*>(archive.data()), archive.size(), "application/zip");
  });

  wintest::ScratchFolder scratch;
  const fs::path temp = scratch.path() / "temp";
  fs::create_directories(temp);
  wintest::ScopedEnv tmp(L"TMP", temp.wstring());
  // A trailing backslash is allowed and comes back unchanged.
  const std::string install = scratch.text() + "\\Corlix Mail\\";

  installer::ArchiveSource source{server.url("/app-5.zip"), *platform::sha256_hex(archive), net::Limits{}};
  Recorder recorder;
  const platform::Status done = installer::install_app(host::AppHandle(&recorder), install, source);
  ASSERT_TRUE(done.ok()) << done.error();

  const fs::path root = scratch.path() / "Corlix Mail";
  EXPECT_TRUE(fs::is_directory(root / "bin"));
  EXPECT_EQ(read_file(root / "bin" / "app.txt"), std::string(20000, 'x') + "end");
  EXPECT_EQ(read_file(root / "a" / "b" / "c.txt"), "deep, no folder entries before it");
  EXPECT_EQ(read_file(root / "notes.txt"), "climbs out");
  EXPECT_EQ(read_file(root / "x" / "y.txt"), "drive prefix");
  EXPECT_EQ(read_file(root / "abs" / "path"), "rooted");
  EXPECT_EQ(read_file(root / L"Папка" / L"файл.txt"), "UTF-8 name");
  EXPECT_FALSE(fs::exists(scratch.path() / "notes.txt"));
  EXPECT_EQ(read_file(temp / "app-5.zip"), std::string(archive.begin(), archive.end()));

  std::vector<int> progress;
  for (const auto& [name, payload] : recorder.events) {
    if (name == "install_progress") progress.push_back(payload.get<int>());
  }
  EXPECT_EQ(progress, (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().first, "install_complete");
  EXPECT_EQ(recorder.events.back().second, Json(install));

  // The one request carries Accept "*/*" and no User-Agent of ours.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].count("Accept"), 1u);
  EXPECT_EQ(requests[0].find("Accept")->second, "*/*");
  EXPECT_EQ(requests[0].count("User-Agent"), 0u);
}

TEST(HttpGet, FollowsRedirectsUpToTheLimitAndNamesTheAddressOnFailure) {
  LoopbackServer server;
  server.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
    const int n = std::stoi(request.matches[1]);
    if (n == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.set_redirect("/hop/" + std::to_string(n - 1));
    }
  });
  server.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("ftp://127.0.0.1/app-5.zip");
  });
  // A Location relative to the answering address, with a query and a fragment.
  server.server().Get("/rel/a/b", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("c?x=1#part");
  });
  server.server().Get("/rel/a/c", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("relative " + request.get_param_value("x"), "text/plain");
  });
  server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("not here", "text/html");
  });

  const auto ten = net::http_get_blocking(server.url("/hop/10"));
  ASSERT_TRUE(ten.ok()) << ten.error();
  EXPECT_EQ(std::string(ten->begin(), ten->end()), "arrived");

  const auto eleven = net::http_get_blocking(server.url("/hop/11"));
  ASSERT_FALSE(eleven.ok());
  // The address named is the one that answered the eleventh redirect.
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + server.url("/hop/1") + ")");

  const auto relative = net::http_get_blocking(server.url("/rel/a/b"));
  ASSERT_TRUE(relative.ok()) << relative.error();
  EXPECT_EQ(std::string(relative->begin(), relative->end()), "relative 1");

  const auto ftp = net::http_get_blocking(server.url("/to-ftp"));
  ASSERT_FALSE(ftp.ok()) << "a redirect to another protocol is not followed and not taken as the answer";
  EXPECT_EQ(ftp.error(), "error following redirect for url (ftp://127.0.0.1/app-5.zip)");

  const auto missing = net::http_get_blocking(server.url("/missing"));
  ASSERT_TRUE(missing.ok()) << "the status code is not examined";
  EXPECT_EQ(std::string(missing->begin(), missing->end()), "not here");

  for (const std::string bad : {"https://127.0.0.1/app-5.zip", "not a url", "ftp://127.0.0.1/x"}) {
    const auto refused = net::http_get_blocking(bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error(), "builder error for url (" + bad + ")");
  }
}

TEST(HttpGet, ASilentServerRunsIntoTheDeadlines) {
  // Each case has a short limit for the phase it is about, with the server
  // silent eight times as long, and the program's 30 seconds for the other
  // phase, so that a slow machine cannot run into that one instead.
  LoopbackServer server;
  server.server().Get("/slow-head", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(4s);
    response.set_content("late", "text/plain");
  });
  server.server().Get("/slow-body", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("first", 5);
        return true;
      }
      std::this_thread::sleep_for(4s);
      sink.done();
      return true;
    });
  });
  net::Limits short_head;
  short_head.response = 500ms;
  const auto head = net::http_get_blocking(server.url("/slow-head"), short_head);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), "error sending request for url (" + server.url("/slow-head") + ")");
  net::Limits short_body;
  short_body.body = 500ms;
  const auto body = net::http_get_blocking(server.url("/slow-body"), short_body);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error(), "error decoding response body");
}

// A body over the limit fails with the limit's text, announced or chunked;
// one of exactly the limit comes back whole. With the program's own limit an
// announced 2 GiB fails before any of it is read.
TEST(HttpGet, ABodyOverTheLimitFails) {
  constexpr std::size_t kLimit = 1 << 20;
  LoopbackServer server;
  server.server().Get(R"(/announced/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(std::string(std::stoull(request.matches[1]), 'z'), "application/zip");
  });
  server.server().Get(R"(/chunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const std::size_t size = std::stoull(request.matches[1]);
    response.set_chunked_content_provider("application/zip", [size](std::size_t offset, httplib::DataSink& sink) {
      const std::string piece(std::min<std::size_t>(65536, size - offset), 'z');
      if (!piece.empty()) return sink.write(piece.data(), piece.size());
      sink.done();
      return true;
    });
  });
  server.server().Get("/endless", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
      const std::string piece(1 << 20, 'e');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.server().Get("/two-gib", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(std::size_t{2} << 30, "application/zip",
                                  [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    const std::string piece(std::min<std::size_t>(length, 1 << 20), 'e');
                                    (void)offset;
                                    return sink.write(piece.data(), piece.size());
                                  });
  });

  net::Limits limits;
  limits.max_body = kLimit;
  for (const std::string form : {"/announced/", "/chunked/"}) {
    const std::string over = server.url(form + std::to_string(kLimit + 1));
    const auto refused = net::http_get_blocking(over, limits);
    ASSERT_FALSE(refused.ok()) << form;
    EXPECT_EQ(refused.error(), "response body larger than 1 MiB for url (" + over + ")");
    const auto whole = net::http_get_blocking(server.url(form + std::to_string(kLimit)), limits);
    ASSERT_TRUE(whole.ok()) << form << ": " << whole.error();
    EXPECT_EQ(std::string(whole->begin(), whole->end()), std::string(kLimit, 'z'));
  }
  // Moving 1 GiB through Wine's client can take most of the usual 30 s on a
  // busy machine; this is about size, so time is no part of it.
  net::Limits own;
  own.body = std::chrono::minutes(10);
  for (const char* path : {"/endless", "/two-gib"}) {
    const auto got = net::http_get_blocking(server.url(path), own);
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), "response body larger than 1 GiB for url (" + server.url(path) + ")");
  }
  // The process's peak so far is the endless body's: about the limit, not
  // twice it.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  ASSERT_TRUE(K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
  std::cout << "peak working set " << (counters.PeakWorkingSetSize >> 20) << " MiB\n";
  EXPECT_LT(counters.PeakWorkingSetSize, net::kMaxBodySize + net::kMaxBodySize / 2);
}

// Whatever comes back is no HTTP response: nothing was redirected.
TEST(HttpGet, AnAnswerWithoutAValidStatusLineIsASendingError) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  for (const std::string answer : {"garbage\r\n\r\n", "HTTP/1.1 abc X\r\nContent-Length: 0\r\n\r\n",
                                   "ICY 200 OK\r\n\r\n", ""}) {
    // One connection: the request is read, the answer sent, the connection closed.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    int length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::thread server([&] {
      const SOCKET peer = accept(listener, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      send(peer, answer.data(), static_cast<int>(answer.size()), 0);
      shutdown(peer, SD_SEND);
      closesocket(peer);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/app-5.zip";
    const auto got = net::http_get_blocking(url);
    server.join();
    closesocket(listener);
    ASSERT_FALSE(got.ok()) << answer;
    EXPECT_EQ(got.error(), "error sending request for url (" + url + ")") << answer;
  }
  WSACleanup();
}

// A stop abandons the transfer: between the reads of a body that keeps
// coming, and while a silent server is awaited (where closing the request
// does not interrupt the waiting call, as under Wine, once the answer comes).
TEST(HttpGet, AStopAbandonsTheTransfer) {
  LoopbackServer server;
  server.server().Get("/dribble", [&](const httplib::Request& request, httplib::Response& response) {
    server.note(request);
    response.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 400) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      return sink.write("x", 1);
    });
  });
  server.server().Get("/silent", [&](const httplib::Request& request, httplib::Response& response) {
    server.note(request);
    std::this_thread::sleep_for(2s);
    response.set_content("late", "application/zip");
  });
  for (const char* path : {"/dribble", "/silent"}) {
    std::stop_source stop;
    const std::size_t before = server.requests().size();
    std::thread stopper([&] {
      while (server.requests().size() == before) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto asked = std::chrono::steady_clock::now();
    const auto got = net::http_get_blocking(server.url(path), net::Limits{}, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - asked;
    stopper.join();
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error(), net::kStoppedText) << path;
    // The dribble would last 20 s, the deadlines 30 s each.
    EXPECT_LT(took, 10s) << path;
  }
}

TEST(HttpGet, NoServerIsASendingError) {
  // A port bound but not listening refuses every connection.
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET bound = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/app-5.zip";
  const auto result = net::http_get_blocking(url);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + url + ")");
  closesocket(bound);
  WSACleanup();
}

}  // namespace
