// The accept loop and the watcher of connections, on one thread around one epoll set: new
// clients are admitted (closing the oldest idle connection when full) or refused with 503, and a
// client that closes its side fires the stop token of its running request at once.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

#include "core/result.h"
#include "http/limits.h"
#include "http/server_core.h"
#include "http/socket_util.h"

namespace lumodesk::http::detail {

namespace {

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
// Refused sockets that linger carry this bit in their epoll data; connections count from 16.
constexpr uint64_t kRefusalBit = uint64_t{1} << 63;

struct Admission {
  enum Kind { kAdmit, kRefuseFull, kRefuseAddress } kind = kAdmit;
  std::shared_ptr<Conn> evict;  // to close to make room, when admitted
};

// The oldest idle connection among those that match.
template <class Match>
std::shared_ptr<Conn> OldestIdle(const std::map<uint64_t, std::shared_ptr<Conn>>& conns,
                                 Match match) {
  std::shared_ptr<Conn> oldest;
  for (const auto& [id, c] : conns) {
    if (c->state != Conn::State::kIdle || !match(*c)) continue;
    if (!oldest || c->idleSince < oldest->idleSince) oldest = c;
  }
  return oldest;
}

// Whether a client from ip gets a slot, and which idle connection gives it up. Under Core::mu.
Admission Decide(const Core& core, const std::string& ip) {
  size_t live = 0, fromIp = 0;
  for (const auto& [id, c] : core.conns) {
    if (c->state == Conn::State::kClosing) continue;
    ++live;
    if (c->remoteIp == ip) ++fromIp;
  }
  const size_t perAddress = core.options.maxConnectionsPerAddress;
  if (perAddress > 0 && fromIp >= perAddress) {
    // Room is made among the same address's connections only: one client cannot push out
    // another's.
    auto evict = OldestIdle(core.conns, [&](const Conn& c) { return c.remoteIp == ip; });
    if (!evict) return {Admission::kRefuseAddress, nullptr};
    return {Admission::kAdmit, evict};
  }
  if (live >= core.options.maxConnections) {
    auto evict = OldestIdle(core.conns, [](const Conn&) { return true; });
    if (!evict) return {Admission::kRefuseFull, nullptr};
    return {Admission::kAdmit, evict};
  }
  return {};
}

struct Lingering {
  int fd;
  Clock::time_point until;
  size_t dropped = 0;
};

class Watcher {
 public:
  Watcher(std::shared_ptr<Core> core, int listenFd, int wakeFd)
      : core_(std::move(core)), listenFd_(listenFd), wakeFd_(wakeFd) {}

  void Run() {
    const int ep = core_->epollFd;
    add(listenFd_, EPOLLIN, kListenId);
    add(wakeFd_, EPOLLIN, kWakeId);
    epoll_event events[64];
    bool stop = false;
    while (!stop) {
      int n = ::epoll_wait(ep, events, 64, timeoutMs());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (core_->options.onServeError) core_->options.onServeError("accept: " + ErrnoText(errno));
        break;
      }
      for (int i = 0; i < n; ++i) {
        const uint64_t id = events[i].data.u64;
        if (id == kWakeId) {
          stop = true;
        } else if (id == kListenId) {
          if (!acceptReady()) stop = true;
        } else if (id & kRefusalBit) {
          drainRefused(id);
        } else {
          peerClosed(id);
        }
      }
      expireRefused();
    }
    ::epoll_ctl(ep, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::epoll_ctl(ep, EPOLL_CTL_DEL, wakeFd_, nullptr);
    for (auto& [id, l] : lingering_) ::close(l.fd);
  }

 private:
  void add(int fd, uint32_t events, uint64_t id) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(core_->epollFd, EPOLL_CTL_ADD, fd, &ev);
  }

  int timeoutMs() const {
    if (lingering_.empty()) return -1;
    auto first = Clock::time_point::max();
    for (const auto& [id, l] : lingering_) first = std::min(first, l.until);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count() + 1));
  }

  // Accepts what is waiting. False when the loop must end (stop begun, or a fatal error).
  bool acceptReady() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: let running connections end before trying again.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return true;
        }
        if (core_->options.onServeError) core_->options.onServeError("accept: " + ErrnoText(errno));
        return false;
      }
      if (!admit(fd, SockAddrIp(peer))) return false;
    }
    return true;
  }

  // False when the stop has begun.
  bool admit(int fd, std::string ip) {
    auto conn = std::make_shared<Conn>();
    conn->id = core_->nextId++;
    conn->remoteIp = std::move(ip);
    conn->fd = fd;
    Admission decision;
    {
      std::lock_guard lock(core_->mu);
      if (core_->shuttingDown) {
        ::close(fd);
        return false;
      }
      decision = Decide(*core_, conn->remoteIp);
      if (decision.kind == Admission::kAdmit) {
        if (decision.evict) Core::Cut(*decision.evict);
        conn->idleSince = Clock::now();
        core_->conns.emplace(conn->id, conn);
        // Only the close of the client's side is watched; the connection's thread reads.
        add(fd, EPOLLRDHUP | EPOLLONESHOT, conn->id);
      }
    }
    if (decision.kind == Admission::kRefuseFull) {
      refuse(fd, "503 Service Unavailable: too many connections");
      return true;
    }
    if (decision.kind == Admission::kRefuseAddress) {
      refuse(fd, "503 Service Unavailable: too many connections from your address");
      return true;
    }
    try {
      std::thread(ServeConnection, core_, conn).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the client learns that the server is busy.
      int refused = -1;
      {
        std::lock_guard lock(core_->mu);
        ::epoll_ctl(core_->epollFd, EPOLL_CTL_DEL, fd, nullptr);
        core_->conns.erase(conn->id);
        refused = conn->fd;
        conn->fd = -1;
      }
      refuse(refused, "503 Service Unavailable: too many connections");
    }
    return true;
  }

  // Answers 503 without reading the request and lets the socket linger for a moment, so that
  // the client reads the answer rather than a reset.
  void refuse(int fd, std::string_view text) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string answer = RefusalResponse(503, text, core_->options.responseHeaders);
    // A new socket's send buffer holds this short answer whole.
    (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= kMaxLingeringRefusals) {
      ::close(fd);
      return;
    }
    const uint64_t id = kRefusalBit | nextRefusal_++;
    lingering_[id] = {fd, Clock::now() + kRefusalLingerTime};
    add(fd, EPOLLIN | EPOLLRDHUP, id);
  }

  void drainRefused(uint64_t id) {
    auto it = lingering_.find(id);
    if (it == lingering_.end()) return;
    char sink[16384];
    for (;;) {
      ssize_t n = ::recv(it->second.fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (it->second.dropped <= kMaxBodyDrainBytes) return;
      }
      if (n > 0) {
        it->second.dropped += static_cast<size_t>(n);
        if (it->second.dropped <= kMaxBodyDrainBytes) continue;
      }
      break;  // the client closed, failed, or sends more than a refusal is worth
    }
    ::close(it->second.fd);  // leaves the epoll set with it
    lingering_.erase(it);
  }

  void expireRefused() {
    const auto now = Clock::now();
    for (auto it = lingering_.begin(); it != lingering_.end();) {
      if (it->second.until <= now) {
        ::close(it->second.fd);
        it = lingering_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void peerClosed(uint64_t id) {
    std::stop_source stop;
    {
      std::lock_guard lock(core_->mu);
      auto it = core_->conns.find(id);
      if (it == core_->conns.end()) return;
      it->second->peerGone = true;
      stop = it->second->stop;
    }
    // Outside the lock: the request's stop callbacks run here.
    stop.request_stop();
  }

  std::shared_ptr<Core> core_;
  int listenFd_;
  int wakeFd_;
  std::map<uint64_t, Lingering> lingering_;
  uint64_t nextRefusal_ = 0;
};

}  // namespace

void RunWatcher(std::shared_ptr<Core> core, int listenFd, int wakeFd) {
  Watcher(std::move(core), listenFd, wakeFd).Run();
}

}  // namespace lumodesk::http::detail
