// Helpers shared by the HTTP tests: raw loopback clients and a server on a free port.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include "http/http.h"

namespace lumodesk::http::test {

using namespace std::chrono_literals;

// A client socket connected to the loopback port, from the given local address (any address of
// 127.0.0.0/8 stands for another client machine); -1 on failure.
inline int Connect(uint16_t port, const char* from = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from) {
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void SendText(int fd, std::string_view s) {
  ASSERT_TRUE(SendAll(fd, s, std::chrono::steady_clock::now() + 10s));
}

// Everything the server sends until it closes the connection (or 10 s pass, as a guard
// against a hanging test).
inline std::string ReadUntilClose(int fd) {
  std::string out;
  char buf[65536];
  auto guard = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < guard) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// One response with a Content-Length from a connection that stays open (10 s guard); what came
// before the connection closed when it closes first.
inline std::string ReadOneResponse(int fd) {
  std::string out;
  char buf[4096];
  auto guard = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < guard) {
    size_t end = out.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = out.find("Content-Length: ");
      if (cl != std::string::npos && cl < end &&
          out.size() >= end + 4 + std::stoul(out.substr(cl + 16)))
        return out;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline bool ClosedWithin(int fd, std::chrono::milliseconds guard) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(guard.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

inline long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct TestServer {
  Server server;
  uint16_t port = 0;
  explicit TestServer(std::chrono::milliseconds headerTimeout = 10s)
      : server(Options(headerTimeout, 512)) {}
  explicit TestServer(ServerOptions options) : server(std::move(options)) {}
  static ServerOptions Options(std::chrono::milliseconds headerTimeout, size_t maxConnections) {
    ServerOptions options;
    options.headerTimeout = headerTimeout;
    options.maxConnections = maxConnections;
    return options;
  }
  void Start() {
    auto ep = server.Listen("127.0.0.1:0");
    ASSERT_TRUE(ep) << ep.error().message;
    port = ep->port;
    server.Serve();
  }
};

}  // namespace lumodesk::http::test
