// The HTTP/1.1 server: an accept loop and a thread per connection. Beast parses requests; the
// response framing is ours (message.cpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <csignal>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "http/fd_stream.h"
#include "http/http.h"
#include "http/limits.h"

namespace lumodesk::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string Endpoint::ToString() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

namespace {

std::string SockAddrText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return Endpoint{buf, ntohs(a->sin_port)}.ToString();
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return Endpoint{buf, ntohs(a->sin6_port)}.ToString();
  }
  return {};
}

std::string LocalAddressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return SockAddrText(ss);
}

Status SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("write", "", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The client closed its side (or reset the connection).
bool PeerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int rc = ::poll(&p, 1, 0);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

struct Server::Impl {
  struct Conn {
    int fd = -1;
    std::atomic<bool> idle{true};
    std::atomic<bool> done{false};
    std::thread thread;
  };

  ServerOptions options;
  std::map<std::string, Handler, std::less<>> routes;
  Handler fallback;

  std::mutex mu;  // guards conns, shuttingDown and the fds inside conns
  std::list<std::shared_ptr<Conn>> conns;
  bool shuttingDown = false;

  int listenFd = -1;
  int wake[2] = {-1, -1};
  std::thread acceptThread;

  void acceptLoop();
  void dispatch(Request& req, ResponseWriter& w) const;
  void serveConn(const std::shared_ptr<Conn>& conn);
  void reapFinished();
  void closeConnFd(Conn& conn) {
    std::lock_guard lock(mu);
    if (conn.fd >= 0) ::close(conn.fd);
    conn.fd = -1;
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // Writes to a closed connection must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

Server::~Server() {
  Shutdown(std::chrono::milliseconds(0));
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
}

void Server::Handle(std::string path, Handler handler) {
  impl_->routes[std::move(path)] = std::move(handler);
}

void Server::Fallback(Handler handler) { impl_->fallback = std::move(handler); }

void Server::Dispatch(Request& req, ResponseWriter& w) const { impl_->dispatch(req, w); }

void Server::Impl::dispatch(Request& req, ResponseWriter& w) const {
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
      Error(w, std::string("internal error: ") + e.what(), 500);
    }
  }
}

Result<Endpoint> Server::Listen(std::string_view hostPort) {
  std::string text(hostPort);
  size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return Fail("listen tcp " + text + ": address " + text + ": missing port in address");
  std::string host = text.substr(0, colon);
  std::string portText = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  int port = -1;
  if (!portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    port = std::stoi(portText);
  }
  if (port < 0 || port > 65535)
    return Fail("listen tcp " + text + ": address " + portText + ": invalid port");
  if (host == "localhost") host = "127.0.0.1";

  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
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

  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail("listen tcp " + text + ": socket: " + ErrnoText(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return Fail("listen tcp " + text + ": bind: " + ErrnoText(err));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return Fail("listen tcp " + text + ": listen: " + ErrnoText(err));
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  Endpoint ep;
  char buf[INET6_ADDRSTRLEN] = {};
  if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    ep = {buf, ntohs(a->sin6_port)};
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    ep = {buf, ntohs(a->sin_port)};
  }
  if (impl_->listenFd >= 0) ::close(impl_->listenFd);
  impl_->listenFd = fd;
  return ep;
}

void Server::Serve() {
  if (impl_->listenFd < 0 || impl_->acceptThread.joinable()) return;
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

void Server::Impl::reapFinished() {
  std::list<std::shared_ptr<Conn>> finished;
  {
    std::lock_guard lock(mu);
    for (auto it = conns.begin(); it != conns.end();) {
      if ((*it)->done) {
        finished.push_back(*it);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) c->thread.join();
}

void Server::Impl::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int rc = ::poll(p, 2, 1000);
    if (rc < 0 && errno != EINTR) {
      if (options.onServeError) options.onServeError("accept: " + ErrnoText(errno));
      break;
    }
    if (p[1].revents) break;
    reapFinished();
    if (rc <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    std::lock_guard lock(mu);
    if (shuttingDown) {
      ::close(fd);
      break;
    }
    size_t live = std::count_if(conns.begin(), conns.end(), [](const auto& c) { return !c->done; });
    if (live >= options.maxConnections) {
      ::close(fd);
      continue;
    }
    conns.push_back(conn);
    conn->thread = std::thread([this, conn] {
      serveConn(conn);
      closeConnFd(*conn);
      conn->done = true;
    });
  }
}

void Server::Impl::serveConn(const std::shared_ptr<Conn>& conn) {
  const int fd = conn->fd;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  const std::string remote = SockAddrText(peer);
  const std::string local = LocalAddressOf(fd);

  detail::FdStream stream(fd);
  beast::flat_buffer buffer;
  for (;;) {
    conn->idle = true;
    {
      std::lock_guard lock(mu);
      if (shuttingDown) return;
    }
    auto parser = std::make_shared<bhttp::request_parser<bhttp::buffer_body>>();
    parser->header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    stream.SetDeadline(detail::FdStream::Clock::now() + options.headerTimeout);
    bhttp::read_header(stream, buffer, *parser, ec);
    stream.SetDeadline(std::nullopt);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        (void)SendAll(
            fd,
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
            "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
      } else if (ec != boost::asio::error::eof && ec != beast::error::timeout &&
                 ec != bhttp::error::end_of_stream &&
                 ec.category() != boost::system::system_category()) {
        (void)SendAll(fd,
                      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Connection: close\r\n\r\n400 Bad Request");
      }
      return;
    }
    conn->idle = false;

    auto& msg = parser->get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = req.target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
      size_t slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    size_t q = target.find('?');
    req.path = PathUnescape(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.query = Query(req.rawQuery);
    for (const auto& field : msg)
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    req.remoteAddress = remote;
    req.localAddress = local;
    if (auto len = parser->content_length()) req.contentLength = *len;
    req.chunked = parser->chunked();
    const bool keepAlive = parser->keep_alive();
    const bool expectContinue = EqualsIgnoreCase(req.headers.Get("Expect"), "100-continue");
    auto continueSent = std::make_shared<bool>(false);

    req.bodyReader = [&stream, &buffer, parser, fd, expectContinue,
                      continueSent](std::span<char> out) -> Result<size_t> {
      if (parser->is_done()) return size_t{0};
      if (expectContinue && !*continueSent) {
        *continueSent = true;
        if (auto st = SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"); !st)
          return std::unexpected(st.error());
      }
      for (;;) {
        auto& body = parser->get().body();
        body.data = out.data();
        body.size = out.size();
        boost::system::error_code rec;
        bhttp::read_some(stream, buffer, *parser, rec);
        size_t got = out.size() - body.size;
        body.data = nullptr;
        if (rec == bhttp::error::need_buffer) rec = {};
        if (rec) {
          if (rec == boost::asio::error::eof || rec == bhttp::error::partial_message)
            return Fail("unexpected EOF");
          return Fail(rec.message());
        }
        if (got > 0 || parser->is_done()) return got;
      }
    };
    req.clientGoneProbe = [fd] { return PeerClosed(fd); };

    bool failed = false;
    {
      ResponseWriter w(
          [fd, &failed](std::string_view bytes) {
            auto st = SendAll(fd, bytes);
            if (!st) failed = true;
            return st;
          },
          req.method == "HEAD");
      if (msg.version() < 11) w.DisableChunking();
      bool closing = !keepAlive;
      {
        std::lock_guard lock(mu);
        closing = closing || shuttingDown;
      }
      if (closing) w.SetHeader("Connection", "close");
      dispatch(req, w);
      // A body the handler did not read must be consumed before the next request can be parsed.
      bool bodyLeft = !parser->is_done();
      if (bodyLeft && (!expectContinue || *continueSent)) {
        char sink[16384];
        size_t drained = 0;
        while (!parser->is_done() && drained <= kMaxBodyDrainBytes) {
          auto n = req.Read(std::span<char>(sink, sizeof sink));
          if (!n || *n == 0) break;
          drained += *n;
        }
        bodyLeft = !parser->is_done();
      }
      {
        std::lock_guard lock(mu);
        closing = closing || shuttingDown || bodyLeft;
      }
      if (closing && !w.headSent()) w.SetHeader("Connection", "close");
      (void)w.Finish();
      if (failed || w.mustClose() || closing || bodyLeft) return;
    }
  }
}

void Server::Shutdown(std::chrono::milliseconds deadline) {
  auto& im = *impl_;
  {
    std::lock_guard lock(im.mu);
    if (im.shuttingDown && !im.acceptThread.joinable() && im.conns.empty()) return;
    im.shuttingDown = true;
  }
  if (im.wake[1] >= 0) (void)!::write(im.wake[1], "x", 1);
  if (im.acceptThread.joinable()) im.acceptThread.join();
  if (im.listenFd >= 0) {
    ::close(im.listenFd);
    im.listenFd = -1;
  }
  for (int& fd : im.wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    bool active = false;
    {
      std::lock_guard lock(im.mu);
      for (auto& c : im.conns) {
        if (c->done) continue;
        if (c->idle) {
          if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        } else {
          active = true;
        }
      }
    }
    if (!active || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the deadline: cut every connection so that blocked reads and writes return.
  std::list<std::shared_ptr<Impl::Conn>> all;
  {
    std::lock_guard lock(im.mu);
    for (auto& c : im.conns) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    all.swap(im.conns);
  }
  for (auto& c : all) {
    if (c->thread.joinable()) c->thread.join();
  }
}

}  // namespace lumodesk::http
