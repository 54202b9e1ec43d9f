// UDP beacon discovery: the socket side and the threads around the pure beacon functions.
#include "sync/discovery/udp_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumodesk::sync {

namespace {

// Datagrams read in one go after a wake-up before the stop signal is looked at again.
constexpr int kReadBatch = 64;

std::optional<sockaddr_in> ipv4Target(const std::string& ip, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) return std::nullopt;
  return to;
}

// Sends one datagram without waiting; failures (an unreachable network, a full send buffer) are
// the sender's to ignore, as every beacon is repeated soon anyway. Never blocking matters: replies
// to hosts that do not answer ARP stay charged to the socket until the kernel gives up on them,
// seconds later, and a flood of announcements from such addresses would otherwise stall the
// reply worker and the announcer that share the socket, and Stop behind them.
bool sendDatagram(int fd, std::string_view payload, const std::string& ip, int port) {
  auto to = ipv4Target(ip, port);
  if (!to) return false;
  return ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&*to), sizeof *to) >= 0;
}

// The targets of one interface's own announcement: the limited broadcast, the directed
// broadcast of its network, and its /24 broadcast, each once.
std::vector<std::string> interfaceTargets(const LanInterface& lan) {
  std::vector<std::string> out = {"255.255.255.255"};
  auto add = [&](std::string t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  if (lan.ipNet.mask.size == 4) {
    std::array<uint8_t, 4> directed{};
    for (int i = 0; i < 4; ++i) {
      directed[i] = static_cast<uint8_t>(lan.ip[i] | ~lan.ipNet.mask.bytes[i]);
    }
    add(IPv4String(directed));
  }
  add(std::to_string(lan.ip[0]) + "." + std::to_string(lan.ip[1]) + "." +
      std::to_string(lan.ip[2]) + ".255");
  return out;
}

UniqueFd broadcastSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd) {
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  return fd;
}

// Waits on the wake descriptor alone: a pause that Stop cuts short.
void pauseUnlessWoken(int wake, std::chrono::milliseconds pause) {
  pollfd p{wake, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(pause.count()));
}

}  // namespace

bool RegisterPacer::Due(const std::string& address, MonotonicClock::time_point now) const {
  auto it = last_.find(address);
  return it == last_.end() || now - it->second > kRegisterInterval;
}

bool RegisterPacer::Record(const std::string& address, MonotonicClock::time_point now) {
  if (!last_.contains(address) && last_.size() >= kRegisterMemoryPruneAbove) {
    if (!lastSweep_ || now - *lastSweep_ >= kRegisterMemorySweepPause) {
      lastSweep_ = now;
      std::erase_if(last_,
                    [&](const auto& entry) { return now - entry.second > kRegisterInterval; });
    }
    if (last_.size() >= kRegisterMemoryMax) return false;
  }
  last_[address] = now;
  return true;
}

UDPDiscovery::UDPDiscovery(UDPDiscoveryConfig config) : cfg_(std::move(config)) {
  identity_ = {cfg_.deviceName, cfg_.platform, cfg_.tcpPort, cfg_.deviceUUID,
               cfg_.deviceFingerprint};
}

UDPDiscovery::~UDPDiscovery() { Stop(); }

Status UDPDiscovery::Start() {
  std::lock_guard life(lifecycleMu_);
  {
    std::lock_guard lk(mu_);
    if (running_) return {};
  }
  const std::string where = "0.0.0.0:" + std::to_string(cfg_.udpPort);
  UniqueFd conn(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!conn) return SysFail("listen udp", where, errno);
  int on = 1;
  ::setsockopt(conn.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(cfg_.udpPort));
  if (::bind(conn.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return SysFail("listen udp", where, errno);
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return SysFail("listen udp", where, errno);

  {
    std::lock_guard lk(mu_);
    conn_ = conn.get();
    running_ = true;
    stopping_ = false;
    renamePending_ = false;
  }
  connFd_ = std::move(conn);
  wakeFd_ = std::move(wake);
  runStop_ = std::stop_source();
  const std::stop_token token = runStop_.get_token();
  try {
    threads_.emplace_back(
        [this, fd = connFd_.get(), w = wakeFd_.get(), token] { listenLoop(fd, w, token); });
    threads_.emplace_back([this, token] { broadcastLoop(token); });
    for (int i = 0; i < kReplyWorkers; ++i) {
      threads_.emplace_back([this, token] { replyWorker(token); });
    }
    for (int i = 0; i < kRegistrationWorkers; ++i) {
      threads_.emplace_back([this, token] { registrationWorker(token); });
    }
  } catch (const std::system_error& e) {
    stopThreads();
    return Fail("listen udp " + where + ": " + e.what());
  }
  return {};
}

void UDPDiscovery::Stop() {
  std::lock_guard life(lifecycleMu_);
  stopThreads();
}

void UDPDiscovery::stopThreads() {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    running_ = false;
    stopping_ = true;
  }
  runStop_.request_stop();
  tickCv_.notify_all();
  replyCv_.notify_all();
  registerCv_.notify_all();
  const uint64_t one = 1;
  if (wakeFd_) (void)!::write(wakeFd_.get(), &one, sizeof one);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  {
    std::lock_guard lk(mu_);
    conn_ = -1;
    stopping_ = false;
    renamePending_ = false;
    replies_.TakeAll();
    for (const Registration& r : registrations_.TakeAll()) lastRegister_.Forget(r.host);
  }
  connFd_.reset();
  wakeFd_.reset();
}

bool UDPDiscovery::IsRunning() const {
  std::lock_guard lk(mu_);
  return running_;
}

void UDPDiscovery::UpdateDeviceName(std::string name) {
  {
    std::lock_guard lk(mu_);
    identity_.name = std::move(name);
    if (!running_) return;
    renamePending_ = true;
  }
  tickCv_.notify_all();
}

std::string UDPDiscovery::BuildPayload(std::string_view kind, std::string_view address) const {
  BeaconIdentity self;
  {
    std::lock_guard lk(mu_);
    self = identity_;
  }
  if (!address.empty()) return sync::BuildPayload(self, kind, address);
  return sync::BuildPayload(self, kind, cfg_.env.View()->primary);
}

UDPDiscoveryStats UDPDiscovery::Stats() const {
  std::lock_guard lk(mu_);
  UDPDiscoveryStats s = stats_;
  s.replyQueueHighWater = replies_.HighWater();
  s.registrationQueueHighWater = registrations_.HighWater();
  s.registerMemory = lastRegister_.Size();
  return s;
}

void UDPDiscovery::listenLoop(int conn, int wake, std::stop_token stop) {
  char buf[kMaxBeaconBytes];
  const int deadlineMs = static_cast<int>(kBeaconReadDeadline.count());
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(fds, 2, deadlineMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;  // the read deadline passed
    if (ready < 0) {
      pauseUnlessWoken(wake, kBeaconReadErrorPause);
      continue;
    }
    if (fds[1].revents != 0) break;
    for (int i = 0; i < kReadBatch && !stop.stop_requested(); ++i) {
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      // MSG_TRUNC: the full length of a datagram longer than the buffer, to drop it whole.
      ssize_t n = ::recvfrom(conn, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          pauseUnlessWoken(wake, kBeaconReadErrorPause);
        }
        break;
      }
      char source[INET_ADDRSTRLEN] = "";
      if (from.sin_family == AF_INET) inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
      const size_t full = static_cast<size_t>(n);
      handleDatagram(std::string_view(buf, std::min(full, sizeof buf)), full, source);
    }
  }
}

void UDPDiscovery::handleDatagram(std::string_view payload, size_t datagramBytes,
                                  std::string_view source) {
  auto view = cfg_.env.View();
  const BeaconContext ctx{cfg_.deviceUUID, view->own, view->system};
  const int64_t wallNow = cfg_.env.WallNowMs();
  auto heard = CheckDatagram(payload, datagramBytes, source, ctx, wallNow);
  {
    std::lock_guard lk(mu_);
    ++stats_.datagrams;
    if (!heard) {
      ++stats_.dropped[static_cast<size_t>(heard.error())];
      return;
    }
    ++stats_.accepted;
  }
  const std::string host = heard->peer.host;
  const int port = static_cast<int>(heard->peer.port);
  if (cfg_.onPeerDiscovered) cfg_.onPeerDiscovered(std::move(heard->peer));
  if (heard->kind != kBeaconAnnounce) return;  // a reply is never answered

  bool replyQueued = false, registrationQueued = false;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    replyQueued = replies_.TryPush(host);
    if (!replyQueued) ++stats_.repliesDropped;
    const auto now = cfg_.env.MonotonicNow();
    if (cfg_.registerWithPeer && lastRegister_.Due(host, now)) {
      // Recorded only when queued, so a dropped one is asked for again by the next announcement.
      if (!registrations_.Full() && lastRegister_.Record(host, now)) {
        registrationQueued = registrations_.TryPush({host, port});
        ++stats_.registrationsQueued;
      } else {
        ++stats_.registrationsDropped;
      }
    }
  }
  if (replyQueued) replyCv_.notify_one();
  if (registrationQueued) registerCv_.notify_one();
}

void UDPDiscovery::replyWorker(std::stop_token) {
  for (;;) {
    std::string host;
    int conn = -1;
    BeaconIdentity self;
    {
      std::unique_lock lk(mu_);
      replyCv_.wait(lk, [&] { return stopping_ || !replies_.Empty(); });
      if (stopping_) return;
      host = *replies_.Pop();
      conn = conn_;
      self = identity_;
    }
    const std::string payload = sync::BuildPayload(self, kBeaconReply, cfg_.env.View()->primary);
    const bool sent = sendDatagram(conn, payload, host, cfg_.udpPort);
    std::lock_guard lk(mu_);
    ++(sent ? stats_.repliesSent : stats_.repliesFailed);
  }
}

void UDPDiscovery::registrationWorker(std::stop_token stop) {
  for (;;) {
    Registration job;
    {
      std::unique_lock lk(mu_);
      registerCv_.wait(lk, [&] { return stopping_ || !registrations_.Empty(); });
      if (stopping_) return;
      job = *registrations_.Pop();
      ++stats_.registrationsStarted;
    }
    cfg_.registerWithPeer(job.host, job.port, stop);
  }
}

void UDPDiscovery::broadcastLoop(std::stop_token) {
  auto next = MonotonicClock::now();
  for (;;) {
    bool rename = false;
    {
      std::unique_lock lk(mu_);
      tickCv_.wait_until(lk, next, [&] { return stopping_ || renamePending_; });
      if (stopping_) return;
      rename = std::exchange(renamePending_, false);
    }
    if (!rename) {
      // A tick; ticks missed while a burst was slow are not made up.
      next = std::max(next + cfg_.announceInterval, MonotonicClock::now());
    }
    sendBroadcastOnce();
  }
}

void UDPDiscovery::sendBroadcastOnce() {
  // Afresh at every burst: a new network's address is announced at the next tick.
  auto view = cfg_.env.FreshView();
  int conn = -1;
  BeaconIdentity self;
  {
    std::lock_guard lk(mu_);
    conn = conn_;
    self = identity_;
    ++stats_.announceBursts;
  }
  if (conn >= 0) {
    const std::string payload = sync::BuildPayload(self, kBeaconAnnounce, view->primary);
    for (const std::string& target : GetBroadcastAddresses(view->system)) {
      sendDatagram(conn, payload, target, cfg_.udpPort);
    }
  }
  // Also from each LAN interface's own address, so that every network hears this device with
  // the address it has there, whatever the routing table prefers.
  for (const LanInterface& lan : GetLanInterfaces(view->system)) {
    UniqueFd sock = broadcastSocket();
    if (!sock) continue;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    std::memcpy(&local.sin_addr, lan.ip.data(), 4);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) continue;
    const std::string payload = sync::BuildPayload(self, kBeaconAnnounce, IPv4String(lan.ip));
    for (const std::string& target : interfaceTargets(lan)) {
      sendDatagram(sock.get(), payload, target, cfg_.udpPort);
    }
  }
}

}  // namespace lumodesk::sync
