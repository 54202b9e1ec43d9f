// Network namespaces made by a test, inside the unit-test binary's own private one. Namespaces
// belong to threads: whatever a test starts on a thread inside one (sockets, threads, child
// processes such as `ip`) stays there, so several simulated hosts can live in one test process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

namespace lumodesk::testing {

// A fresh network namespace with only a loopback interface (down), alive while its descriptor is
// open.
class Netns {
 public:
  Netns() {
    std::thread([this] {
      if (::unshare(CLONE_NEWNET) == 0) fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY);
    }).join();
  }
  ~Netns() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // A path that names this namespace for `ip ... netns PATH`.
  std::string path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  }
  // Runs fn on a thread inside the namespace and waits for it.
  template <typename F>
  void Run(F&& fn) {
    std::thread([&] {
      if (::setns(fd_, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "setns: " << std::strerror(errno);
        return;
      }
      fn();
    }).join();
  }

 private:
  int fd_ = -1;
};

// A TCP connection from the local address from to the same address's port, made inside ns (a
// server listening on every address there answers from it); -1 on failure.
inline int ConnectFrom(Netns& ns, const char* from, int port) {
  int fd = -1;
  ns.Run([&] {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to = a;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      fd = -1;
    }
  });
  return fd;
}

// A TCP socket listening on an ephemeral port of address (an IPv4 text), for stand-in peers;
// *port is the port it got.
inline int ListenOnEphemeralPort(const std::string& address, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Runs `ip` with args in the calling thread's namespace; a failure fails the test.
inline void ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  auto out = RunAndWait(args);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->exitCode, 0) << args[1] << " " << args[2] << ": " << out->output;
}

// The process's thread count.
inline size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The process's thread count once it has stayed the same for a few looks: threads that ran a
// namespace's set-up may still be listed for a moment after their join.
inline size_t stableThreadCount() {
  size_t n = threadCount(), same = 0;
  while (same < 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t m = threadCount();
    same = m == n ? same + 1 : 0;
    n = m;
  }
  return n;
}

// The process's thread count once it reaches want. A joined thread may still be listed for a
// moment after the join, while the kernel finishes it off.
inline size_t settledThreadCount(size_t want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t n = threadCount();
  while (n != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = threadCount();
  }
  return n;
}

}  // namespace lumodesk::testing
