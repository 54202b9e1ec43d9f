// Outgoing peer connections: DialLanTCP and the socket it hands out.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/text.h"
#include "sync/netutils.h"

namespace lumodesk::sync {

namespace {

using Clock = std::chrono::steady_clock;

// Used for both the idle time before probing and the interval between probes; the probe count
// stays at the system default.
constexpr int kKeepAliveSeconds = 30;

// Gives "a.b.c.d:port" for IPv4 and "[v6]:port" for IPv6, and an empty string for any other
// family.
std::string sockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "";
}

// Each option is best effort, since none of the setsockopt results is checked.
void setKeepAlive(int fd) {
  int on = 1, secs = kKeepAliveSeconds;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Waits for a non-blocking connect to finish; 0 or the errno that ended it.
int awaitConnect(int fd, std::optional<Clock::time_point> deadline) {
  while (true) {
    int waitMs = -1;
    if (deadline) {
      // Rounding up keeps a fraction of a millisecond from becoming 0: 2.3 ms left waits 3 ms, and
      // only a deadline that has truly passed returns ETIMEDOUT.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      // The wait is capped at 2^30 ms so it fits the int that poll takes.
      waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd pfd{fd, POLLOUT, 0};
    int n = poll(&pfd, 1, waitMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // With no deadline, waitMs is -1 and poll does not return 0. With one, the next pass sees the
    // deadline passed.
    if (n == 0) continue;  // the deadline check above decides
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // SO_ERROR holds the connect's outcome: 0 on success, otherwise its errno, such as
    // ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
    return soErr;
  }
}

// One connection attempt over IPv4 to every address the host resolves to, in order, until one
// answers or the time is up.
Result<TcpConnection> dialOnce(const LanDialPlan& plan, int port,
                               const std::optional<std::string>& bindIP,
                               std::chrono::milliseconds timeout) {
  std::optional<Clock::time_point> deadline;
  // A zero or negative timeout means no deadline. One deadline covers every address tried, not
  // each one.
  if (timeout.count() > 0) deadline = Clock::now() + timeout;

  sockaddr_in local{};
  // Only the address is fixed; sin_port stays 0, so the kernel picks the local port.
  if (bindIP) {
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, bindIP->c_str(), &local.sin_addr) != 1) {
      return Fail("dial " + plan.targetAddress + ": invalid local address " + *bindIP);
    }
  }

  addrinfo hints{};
  // IPv4 only, so any IPv6 addresses of the host are never tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string portText = std::to_string(port);
  int gai = getaddrinfo(plan.targetHost.c_str(), portText.c_str(), &hints, &res);
  if (gai != 0 || res == nullptr) {
    // EAI_SYSTEM leaves the reason in errno; other codes have their own lowercased text.
    std::string reason = gai == EAI_SYSTEM ? ErrnoText(errno) : ToLowerAscii(gai_strerror(gai));
    // A lookup can succeed yet yield no list; that case gets its own message.
    if (gai == 0) reason = "no suitable address found";
    return Fail("dial " + plan.targetAddress + ": lookup " + plan.targetHost + ": " + reason);
  }

  std::string lastError;
  for (addrinfo* it = res; it != nullptr; it = it->ai_next) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastError = SysErrorText("dial", plan.targetAddress, errno);
      continue;
    }
    TcpConnection conn(fd);
    setKeepAlive(fd);
    // The socket is bound before connect so the connection leaves from the chosen local address.
    if (bindIP && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      lastError = SysErrorText("dial " + plan.targetAddress + ": bind", *bindIP, errno);
      continue;
    }
    int err = 0;
    if (connect(fd, it->ai_addr, it->ai_addrlen) != 0) {
      // On a non-blocking socket, connect usually returns EINPROGRESS, and the outcome then comes
      // from awaitConnect within the deadline.
      err = errno == EINPROGRESS ? awaitConnect(fd, deadline) : errno;
    }
    if (err != 0) {
      lastError = SysErrorText("dial", plan.targetAddress, err);
      // A timeout ends all tries, since the shared deadline has passed for the remaining addresses
      // too.
      if (err == ETIMEDOUT) break;
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    // The socket is put back into blocking mode for the caller. If F_GETFL fails, it stays
    // non-blocking.
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    // TCP_NODELAY sends small request heads at once rather than holding them for coalescing.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    freeaddrinfo(res);
    return conn;
  }
  freeaddrinfo(res);
  // lastError is the failure of the last address tried, since the list from a successful lookup is
  // never empty.
  return Fail(lastError);
}

}  // namespace

// The guard keeps a self-move from closing its own descriptor. Otherwise the old descriptor is
// closed, and other is left holding -1.
TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// Ownership passes to the caller, who must close the descriptor. This object then holds -1.
int TcpConnection::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Setting -1 makes a second Close, or a Close after Release, do nothing.
void TcpConnection::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::string TcpConnection::LocalAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Empty when the connection is closed or the lookup fails. The same holds for RemoteAddress.
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
}

std::string TcpConnection::RemoteAddress() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
}

Result<TcpConnection> DialLanTCP(std::string_view host, int port, std::chrono::milliseconds timeout,
                                 std::span<const InterfaceSnapshot> system,
                                 const HostResolver& resolve) {
  LanDialPlan plan = planLanDial(host, port, system, resolve);
  if (plan.bindIP) {
    // A failed bound attempt is dropped, and the unbound retry gets a fresh timeout, so a dial can
    // take up to twice the timeout.
    auto bound = dialOnce(plan, port, plan.bindIP, timeout);
    if (bound) return bound;
  }
  return dialOnce(plan, port, std::nullopt, timeout);
}

Result<TcpConnection> DialLanTCP(std::string_view host, int port,
                                 std::chrono::milliseconds timeout) {
  // Uses the interfaces as they are now and the system resolver.
  return DialLanTCP(host, port, timeout, EnumerateInterfaces(), ResolveWithSystem);
}

}  // namespace lumodesk::sync
