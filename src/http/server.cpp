// The server's public face: routes, the listener, and the stop that keeps its deadline. The
// accept loop lives in watcher.cpp, each connection in connection.cpp.
#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/fd.h"
#include "core/net_address.h"
#include "core/text.h"
#include "http/server_core.h"

namespace lumodesk::http {

std::string Endpoint::ToString() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

namespace detail {

// The Core owns the epoll set, so it closes only when the last holder of the Core lets go, and
// connection threads that outlive Shutdown can still take their sockets out of it.
Core::~Core() {
  if (epollFd >= 0) ::close(epollFd);
}

// The server-wide fields go on first so that a route or the fallback may overwrite them; lookup is
// by exact path, then the fallback, then a plain 404.
void Core::Dispatch(Request& req, ResponseWriter& w) const {
  for (const auto& [name, value] : options.responseHeaders.fields()) w.SetHeader(name, value);
  auto it = routes.find(req.path);
  try {
    if (it != routes.end()) {
      it->second(req, w);
    } else if (fallback) {
      fallback(req, w);
    } else {
      Error(w, "404 page not found", 404);
    }
  } catch (const std::exception& e) {
    // One place turns what a handler throws into an answer instead of a dead connection thread.
    if (!w.headerWritten()) {
      // A 500 can only be written while no status is committed; after that the exception is
      // swallowed and the response ends as the handler left it.
      Error(w, std::string("internal error: ") + e.what(), 500);
    }
  }
}

// Runs as the connection thread's last step; erasing from conns and notifying released is what
// lets Shutdown's wait see the set shrink.
void Core::Release(Conn& conn) {
  {
    std::lock_guard lock(mu);
    // The fd becomes -1 under mu, so a Cut made later under the same lock skips shutdown on a
    // number that may already belong to another socket.
    if (conn.fd >= 0) {
      // Out of the watcher's set before the number can be reused by another socket.
      ::epoll_ctl(epollFd, EPOLL_CTL_DEL, conn.fd, nullptr);
      ::close(conn.fd);
      conn.fd = -1;
    }
    conn.state = Conn::State::kClosing;
    conns.erase(conn.id);
  }
  released.notify_all();
}

// shutdown instead of close: the descriptor stays with its own thread, which closes it in Release,
// while reads and writes blocked on it return at once.
void Core::Cut(Conn& conn) {
  conn.state = Conn::State::kClosing;
  if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
}

}  // namespace detail

struct Server::Impl {
  std::shared_ptr<detail::Core> core;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread watcher;
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<detail::Core>(std::move(options));
}

// With a zero deadline the cut time and the end coincide, so idle and running connections are cut
// at once and Shutdown returns without waiting.
Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

// The map is written without a lock; connection threads read it, so routes must be in place before
// Serve.
void Server::Handle(std::string path, Handler handler) {
  impl_->core->routes[std::move(path)] = std::move(handler);
}

void Server::Fallback(Handler handler) { impl_->core->fallback = std::move(handler); }

void Server::Dispatch(Request& req, ResponseWriter& w) const { impl_->core->Dispatch(req, w); }

// Splits at the last colon so IPv6 literals keep theirs: "[::1]:8080" gives host "::1" and port
// "8080", while ":8080" gives an empty host, which binds every IPv4 interface.
Result<Endpoint> Server::Listen(std::string_view hostPort) {
  std::string text(hostPort);
  size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return Fail("listen tcp " + text + ": address " + text + ": missing port in address");
  std::string host = text.substr(0, colon);
  std::string portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // At most five digits are parsed, so no run of digits can overflow int, and 65535 caps the rest;
  // "0" passes and lets the kernel pick the port.
  const std::optional<int> parsed =
      portText.size() <= 5 ? ParseDecimal<int>(portText) : std::nullopt;
  if (!parsed || *parsed > 65535)
    return Fail("listen tcp " + text + ": address " + portText + ": invalid port");
  const int port = *parsed;
  // "localhost" is not resolved; it always means IPv4 loopback.
  if (host == "localhost") host = "127.0.0.1";

  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  // ss is zeroed, so the fields not set below stay 0.
  if (host.empty()) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  } else if (auto* a = reinterpret_cast<sockaddr_in*>(&ss);
             inet_pton(AF_INET, host.c_str(), &a->sin_addr) == 1) {
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
             inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    family = AF_INET6;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a6;
  } else {
    return Fail("listen tcp " + text + ": lookup " + host + ": no such host");
  }

  // UniqueFd closes the socket on every failing return below; only success hands it to impl_.
  UniqueFd sock(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return Fail("listen tcp " + text + ": socket: " + ErrnoText(errno));
  const int fd = sock.get();
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    return Fail("listen tcp " + text + ": bind: " + ErrnoText(errno));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    return Fail("listen tcp " + text + ": listen: " + ErrnoText(errno));
  }
  // The address is read back so that a request for port 0 reports the port actually assigned.
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  Endpoint ep;
  ep.host = SockAddrIp(bound);
  ep.port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // A second Listen replaces the earlier listener.
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  impl_->listenFd = sock.release();
  return ep;
}

void Server::Serve() {
  auto& im = *impl_;
  // Returns without a listener, or once serving has begun (watcher running or epoll set made), so
  // a repeated call starts no second watcher.
  if (im.listenFd < 0 || im.watcher.joinable() || im.core->epollFd >= 0) return;
  im.core->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  im.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (im.core->epollFd < 0 || im.wakeFd < 0) {
    if (im.core->options.onServeError) im.core->options.onServeError("accept: " + ErrnoText(errno));
    return;
  }
  // The watcher accepts until nothing waits, then returns to its other sockets.
  ::fcntl(im.listenFd, F_SETFL, ::fcntl(im.listenFd, F_GETFL) | O_NONBLOCK);
  // The watcher holds its own reference to the Core for as long as it runs.
  im.watcher = std::thread(detail::RunWatcher, im.core, im.listenFd, im.wakeFd);
}

void Server::Shutdown(std::chrono::milliseconds deadline) {
  using detail::Clock;
  auto& im = *impl_;
  auto& core = *im.core;
  deadline = std::max(deadline, std::chrono::milliseconds(0));
  const auto end = Clock::now() + deadline;
  // The cut comes min(kShutdownCutLead, deadline/4) before the end: with a 400 ms deadline, at
  // most 100 ms before it.
  const auto cutAt = end - std::min<std::chrono::milliseconds>(kShutdownCutLead, deadline / 4);

  // Copies of a stop_source share its state, so request_stop on these copies reaches each running
  // request.
  std::vector<std::stop_source> stops;
  {
    std::lock_guard lock(core.mu);
    core.shuttingDown = true;
    for (auto& [id, c] : core.conns) {
      stops.push_back(c->stop);
      // Idle connections are cut now; busy ones only get their stop and keep running until cutAt.
      if (c->state == detail::Conn::State::kIdle) detail::Core::Cut(*c);
    }
  }
  // Outside the lock: the requests' stop callbacks run here.
  for (auto& s : stops) s.request_stop();

  // The eventfd write makes the watcher return; joining before the listener closes means no accept
  // runs on a closed number.
  if (im.watcher.joinable()) {
    uint64_t one = 1;
    (void)!::write(im.wakeFd, &one, sizeof one);
    im.watcher.join();
  }
  if (im.listenFd >= 0) {
    ::close(im.listenFd);
    im.listenFd = -1;
  }
  if (im.wakeFd >= 0) {
    ::close(im.wakeFd);
    im.wakeFd = -1;
  }

  std::unique_lock lock(core.mu);
  // Waits until every connection has released or cutAt passes; the predicate guards against
  // spurious wakeups.
  if (!core.released.wait_until(lock, cutAt, [&] { return core.conns.empty(); })) {
    // Requests still running: cut their connections so that blocked reads and writes return
    // and handlers that look see their client gone.
    for (auto& [id, c] : core.conns) detail::Core::Cut(*c);
    // After the cut, waits at most until end; connections still listed then are left to their own
    // threads.
    core.released.wait_until(lock, end, [&] { return core.conns.empty(); });
  }
  // Threads still running now keep the shared state alive and end on their own.
}

}  // namespace lumodesk::http
