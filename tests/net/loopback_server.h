// A small HTTP server on 127.0.0.1 for the client's tests, written on raw
// sockets so that a test can make it misbehave: stall before or inside its
// answer, break a body off, or refuse nothing at all. One connection at a time;
// every answer closes its connection. The destructor ends any stall at once and
// joins the server thread, so no test waits out a handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testnet {

struct Request {
  std::string head;  // request line and header lines, as received
  std::string target;
  // Header lines after the request line, without their line ends.
  std::vector<std::string> header_lines;
};

class LoopbackServer;

class Connection {
 public:
  Connection(int fd, LoopbackServer& server) : fd_(fd), server_(server) {}
  // Sends every byte; false once the peer has gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Keeps the connection silent for `time`, or until the server stops.
  inline void stall(std::chrono::milliseconds time);

 private:
  int fd_;
  LoopbackServer& server_;
};

// A chunk size as chunked transfer coding writes it.
inline std::string hex(std::size_t size) {
  char text[20];
  std::snprintf(text, sizeof text, "%zx", size);
  return text;
}

// "HTTP/1.1 <status> X", the headers given, Content-Length, then the body.
inline std::string http_answer(int status, std::string_view body, std::string_view headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

class LoopbackServer {
 public:
  using Handler = std::function<void(const Request&, Connection&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("loopback server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  friend class Connection;

  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void serve() {
    while (!stopping()) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      Request request;
      if (read_head(fd, request)) {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        Connection connection(fd, *this);
        handler_(request, connection);
      }
      ::close(fd);
    }
  }

  bool read_head(int fd, Request& request) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string data;
    while (data.find("\r\n\r\n") == std::string::npos) {
      if (stopping() || std::chrono::steady_clock::now() > give_up) return false;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    request.head = data.substr(0, data.find("\r\n\r\n"));
    std::size_t at = request.head.find("\r\n");
    const std::string line = request.head.substr(0, at);
    const auto first = line.find(' ');
    request.target = line.substr(first + 1, line.rfind(' ') - first - 1);
    while (at != std::string::npos) {
      const std::size_t next = request.head.find("\r\n", at + 2);
      request.header_lines.push_back(request.head.substr(at + 2, next - at - 2));
      at = next;
    }
    return true;
  }

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Request> requests_;
};

inline void Connection::stall(std::chrono::milliseconds time) {
  std::unique_lock lock(server_.mutex_);
  server_.wake_.wait_for(lock, time, [this] { return server_.stopping_; });
}

// A port on 127.0.0.1 with nobody listening: bound for a moment, then freed.
inline std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace testnet
