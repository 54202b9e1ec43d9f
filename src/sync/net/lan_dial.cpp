// Outgoing peer connections: DialLanTCP and the socket it hands out.
#include "sync/net/lan_dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/net_address.h"
#include "core/text.h"

namespace lumodesk::sync {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;

void setKeepAlive(int fd) {
  int on = 1, secs = kKeepAliveSeconds;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Waits for a non-blocking connect to finish; 0 or the errno that ended it, ECANCELED when stop
// fired first. A stop writes to an eventfd that the wait polls beside the socket: closing or
// shutting down a socket that is still connecting does not wake a poll on it.
int awaitConnect(int fd, std::optional<Clock::time_point> deadline, std::stop_token stop) {
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (wake && stop.stop_possible()) {
    onStop.emplace(stop, [w = wake.get()] {
      const uint64_t one = 1;
      (void)!::write(w, &one, sizeof one);
    });
  }
  for (;;) {
    if (stop.stop_requested()) return ECANCELED;
    int waitMs = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      waitMs = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake.get(), POLLIN, 0}};
    const int n = ::poll(fds, wake ? 2 : 1, waitMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) continue;  // the deadline check above ends the wait
    if (wake && fds[1].revents != 0) return ECANCELED;
    break;
  }
  int soErr = 0;
  socklen_t len = sizeof soErr;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
  return soErr;
}

// The IPv4 addresses that the target host stands for: the host itself when it is a dotted IPv4
// address, else what the resolver gives for it, in the resolver's order. Resolving here, once,
// keeps both attempts on the same addresses and reads numbers the way ExtractCleanIPv4 does.
Result<std::vector<sockaddr_in>> dialAddresses(const LanDialPlan& plan, int port,
                                               const HostResolver& resolve) {
  if (port < 0 || port > 65535) {
    return Fail("dial " + plan.targetAddress + ": invalid port " + std::to_string(port));
  }
  sockaddr_in one{};
  one.sin_family = AF_INET;
  one.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<sockaddr_in> out;
  if (inet_pton(AF_INET, plan.targetHost.c_str(), &one.sin_addr) == 1) {
    out.push_back(one);
    return out;
  }
  if (!plan.targetHost.empty() && resolve) {
    for (const IPAddr& ip : resolve(plan.targetHost)) {
      auto v4 = ip.To4();
      if (!v4) continue;
      std::memcpy(&one.sin_addr, v4->data(), 4);
      out.push_back(one);
    }
  }
  if (out.empty()) {
    return Fail("dial " + plan.targetAddress + ": lookup " + plan.targetHost +
                ": no IPv4 address found");
  }
  return out;
}

// One connection attempt to the addresses in order, until one answers or the time is up.
Result<TcpConnection> dialOnce(const LanDialPlan& plan, const std::vector<sockaddr_in>& targets,
                               const std::optional<std::string>& bindIP,
                               std::chrono::milliseconds timeout, std::stop_token stop) {
  std::optional<Clock::time_point> deadline;
  if (timeout.count() > 0) deadline = Clock::now() + timeout;

  sockaddr_in local{};
  if (bindIP) {
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, bindIP->c_str(), &local.sin_addr) != 1) {
      return Fail("dial " + plan.targetAddress + ": invalid local address " + *bindIP);
    }
  }

  std::string lastError;
  for (const sockaddr_in& target : targets) {
    UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock) {
      lastError = SysErrorText("dial", plan.targetAddress, errno);
      continue;
    }
    const int fd = sock.get();
    setKeepAlive(fd);
    if (bindIP && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      lastError = SysErrorText("dial " + plan.targetAddress + ": bind", *bindIP, errno);
      continue;
    }
    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      err = errno == EINPROGRESS ? awaitConnect(fd, deadline, stop) : errno;
    }
    if (err != 0) {
      lastError = SysErrorText("dial", plan.targetAddress, err);
      if (err == ETIMEDOUT || err == ECANCELED) break;
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return TcpConnection(std::move(sock));
  }
  return Fail(lastError);
}

}  // namespace

LanDialPlan planLanDial(std::string_view host, int port, std::span<const InterfaceSnapshot> system,
                        const HostResolver& resolve) {
  LanDialPlan plan;
  plan.targetHost = ExtractCleanIPv4(host, resolve);
  if (plan.targetHost.empty()) plan.targetHost = std::string(TrimSpace(host));
  if (plan.targetHost.find(':') != std::string::npos) {
    plan.targetAddress = "[" + plan.targetHost + "]:" + std::to_string(port);
  } else {
    plan.targetAddress = plan.targetHost + ":" + std::to_string(port);
  }
  plan.bindIP = FindLocalBindIPForPeer(plan.targetHost, system);
  return plan;
}

std::string TcpConnection::LocalAddress() const { return LocalAddressOf(fd_.get()); }

std::string TcpConnection::RemoteAddress() const { return PeerAddressOf(fd_.get()); }

Result<TcpConnection> DialLanTCP(std::string_view host, int port, std::chrono::milliseconds timeout,
                                 std::span<const InterfaceSnapshot> system,
                                 const HostResolver& resolve, std::stop_token stop) {
  LanDialPlan plan = planLanDial(host, port, system, resolve);
  auto targets = dialAddresses(plan, port, resolve);
  if (!targets) return std::unexpected(targets.error());
  if (plan.bindIP) {
    auto bound = dialOnce(plan, *targets, plan.bindIP, timeout, stop);
    if (bound || stop.stop_requested()) return bound;
  }
  return dialOnce(plan, *targets, std::nullopt, timeout, stop);
}

}  // namespace lumodesk::sync
