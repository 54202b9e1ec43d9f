// UDP discovery over real sockets. Each test makes two fresh network namespaces, A and B, joined
// by a veth pair whose ends are both named wlan0 (A at 192.168.77.20/24, B at 192.168.77.44/24),
// and runs a device in each. Namespaces belong to threads: a device started on a thread inside a
// namespace keeps all its sockets and threads there, so both devices live in this one process
// and the tests see their callbacks directly. Nothing leaves the namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "netns_support.h"
#include "sync/discovery/limits.h"
#include "sync/discovery/udp_discovery.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using model::DevicePlatform;
using model::PeerDevice;
using std::chrono::milliseconds;
using testing::ip;
using testing::Netns;
using testing::settledThreadCount;
using testing::stableThreadCount;

constexpr const char* kIpA = "192.168.77.20";
constexpr const char* kIpB = "192.168.77.44";
constexpr int kBeaconPort = 8923;
// Only a guard against a hang; no test measures time.
constexpr auto kDiscoveryPatience = std::chrono::seconds(20);
constexpr int64_t kWallNow = 1700000000123;

// What one device reported through its callbacks.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<PeerDevice> peers;
  std::vector<std::pair<std::string, int>> registrations;

  void Peer(PeerDevice p) {
    {
      std::lock_guard lk(mu);
      peers.push_back(std::move(p));
    }
    cv.notify_all();
  }
  void Registration(const std::string& host, int port) {
    {
      std::lock_guard lk(mu);
      registrations.emplace_back(host, port);
    }
    cv.notify_all();
  }
  size_t Count(const std::string& name) {
    std::lock_guard lk(mu);
    return std::count_if(peers.begin(), peers.end(), [&](auto& p) { return p.name == name; });
  }
  std::optional<PeerDevice> First(const std::string& name) {
    std::lock_guard lk(mu);
    for (const auto& p : peers)
      if (p.name == name) return p;
    return std::nullopt;
  }
  // Waits until pred holds, looking again at every report and at least every 20 ms.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock lk(mu);
    const auto deadline = std::chrono::steady_clock::now() + kDiscoveryPatience;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      cv.wait_for(lk, milliseconds(20));
    }
    return true;
  }
};

// Holds registrations until opened, or until the device stops.
struct Gate {
  std::mutex mu;
  std::condition_variable_any cv;
  bool open = false;
  std::atomic<int> sawStop{0};
  void Wait(std::stop_token stop) {
    std::unique_lock lk(mu);
    cv.wait(lk, stop, [&] { return open; });
    if (stop.stop_requested()) ++sawStop;
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// A monotonic clock that moves only when the test says.
struct TestClock {
  std::atomic<int64_t> ms{0};
  MonotonicClock::time_point now() const {
    return MonotonicClock::time_point(std::chrono::seconds(1000) + milliseconds(ms.load()));
  }
};

UDPDiscoveryConfig deviceConfig(std::string name, DevicePlatform platform, int tcpPort,
                                std::string uuid, Recorder& rec) {
  UDPDiscoveryConfig c;
  c.deviceName = std::move(name);
  c.platform = platform;
  c.tcpPort = tcpPort;
  c.udpPort = kBeaconPort;
  c.deviceUUID = std::move(uuid);
  c.onPeerDiscovered = [&rec](PeerDevice p) { rec.Peer(std::move(p)); };
  c.registerWithPeer = [&rec](const std::string& host, int port, std::stop_token) {
    rec.Registration(host, port);
  };
  c.env = test::WithWallClock(Env(), [] { return kWallNow; });
  // No tick within a test's life, unless a test wants ticks.
  c.announceInterval = std::chrono::hours(1);
  return c;
}

// A plain UDP socket, bound to ip:port.
UniqueFd udpSocket(const std::string& bindIp, int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, bindIp.c_str(), &a.sin_addr);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
      << bindIp << ": " << std::strerror(errno);
  return fd;
}

void sendTo(int fd, std::string_view payload, const std::string& ip, int port = kBeaconPort) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The next datagram on fd that is a REPLY beacon, or empty when none comes.
std::string nextReply(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kDiscoveryPatience;
  char buf[4096];
  while (PollUntil(fd, POLLIN, deadline) == 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) continue;
    std::string text(buf, static_cast<size_t>(n));
    if (text.starts_with("LUMODESK|REPLY|")) return text;
  }
  return "";
}

class UdpDiscoveryNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.ok() && b_.ok()) << "cannot make network namespaces";
    a_.Run([&] {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "wlan0", "netns", b_.path()});
      ip({"addr", "add", std::string(kIpA) + "/24", "dev", "wlan0"});
      ip({"link", "set", "wlan0", "up"});
    });
    b_.Run([&] {
      ip({"link", "set", "lo", "up"});
      ip({"addr", "add", std::string(kIpB) + "/24", "dev", "wlan0"});
      ip({"link", "set", "wlan0", "up"});
    });
  }

  void start(UDPDiscovery& d, Netns& ns) {
    ns.Run([&] {
      auto st = d.Start();
      ASSERT_TRUE(st) << st.error().message;
    });
  }

  Netns a_, b_;
};

TEST_F(UdpDiscoveryNetns, TwoDevicesHearEachOtherAndLearnARenameAtOnce) {
  Recorder ra, rb;
  TestClock clockA;  // frozen: every announcement of this test falls in one registration interval
  auto cfgA = deviceConfig("Alpha|One", DevicePlatform::kLinux, 8922, "uuid-alpha", ra);
  cfgA.env = test::WithMonotonicClock(cfgA.env, [&] { return clockA.now(); });
  UDPDiscovery a(cfgA);
  UDPDiscovery b(deviceConfig("Beta", DevicePlatform::kAndroid, 9001, "uuid-beta", rb));
  start(a, a_);
  start(b, b_);

  // A hears B's first burst; B hears A at least in A's direct replies.
  ASSERT_TRUE(ra.WaitFor([&] { return !ra.peers.empty(); }));
  ASSERT_TRUE(rb.WaitFor([&] { return !rb.peers.empty(); }));
  auto beta = ra.First("Beta");
  ASSERT_TRUE(beta);
  EXPECT_EQ(beta->id, "192.168.77.44:9001");
  EXPECT_EQ(beta->host, kIpB);
  EXPECT_EQ(beta->port, 9001);
  EXPECT_EQ(beta->platform, DevicePlatform::kAndroid);
  EXPECT_EQ(beta->platformLabel, "Android");
  EXPECT_EQ(beta->candidateHosts, std::vector<std::string>{kIpB});
  EXPECT_TRUE(beta->isOnline);
  EXPECT_FALSE(beta->isTrusted);
  EXPECT_EQ(beta->lastSeen, kWallNow);
  auto alpha = rb.First("Alpha-One");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->id, "192.168.77.20:8922");
  EXPECT_EQ(alpha->platform, DevicePlatform::kLinux);
  EXPECT_EQ(alpha->candidateHosts, std::vector<std::string>{kIpA});

  // An hour to the next tick: only the rename's own burst can bring the new name over.
  b.UpdateDeviceName("Beta Renamed");
  ASSERT_TRUE(ra.WaitFor([&] {
    return std::any_of(ra.peers.begin(), ra.peers.end(),
                       [](auto& p) { return p.name == "Beta Renamed"; });
  }));
  ASSERT_TRUE(ra.WaitFor([&] { return !ra.registrations.empty(); }));
  a.Stop();
  b.Stop();

  auto sa = a.Stats();
  EXPECT_GT(sa.dropped[static_cast<size_t>(BeaconDrop::kOwnUUID)], 0u)
      << "A's own broadcasts come back to it and are recognised; datagrams " << sa.datagrams
      << " accepted " << sa.accepted << " bursts " << sa.announceBursts << " other drops "
      << sa.dropped[0] << sa.dropped[1] << sa.dropped[3] << sa.dropped[4];
  EXPECT_EQ(sa.accepted, ra.peers.size());
  // Several announcements of B in one interval: one registration.
  EXPECT_EQ(ra.registrations, (std::vector<std::pair<std::string, int>>{{kIpB, 9001}}));
  EXPECT_LE(rb.registrations.size(), 1u) << "B registers only if it heard A's first burst";
}

TEST_F(UdpDiscoveryNetns, RepliesToEveryAnnouncementRegistersOncePerInterval) {
  Recorder ra;
  TestClock clock;
  auto cfg = deviceConfig("Alpha", DevicePlatform::kLinux, 8922, "uuid-alpha", ra);
  cfg.env = test::WithMonotonicClock(cfg.env, [&] { return clock.now(); });
  UDPDiscovery a(cfg);
  start(a, a_);
  UniqueFd peer;
  b_.Run([&] { peer = udpSocket("0.0.0.0", kBeaconPort); });

  const std::string announce = "LUMODESK|ANNOUNCE|Pixel|ANDROID|9001|192.168.77.44|uuid-pixel";
  struct Step {
    int64_t atMs;
    uint64_t registrationsSoFar;
  } steps[] = {{0, 1}, {3000, 1}, {9000, 2}};
  for (const auto& s : steps) {
    clock.ms = s.atMs;
    sendTo(peer.get(), announce, kIpA);
    EXPECT_EQ(nextReply(peer.get()), "LUMODESK|REPLY|Alpha|LINUX|8922|192.168.77.20|uuid-alpha")
        << "at " << s.atMs;
    // The registration is decided before the reply is queued.
    EXPECT_EQ(a.Stats().registrationsQueued, s.registrationsSoFar) << "at " << s.atMs;
  }
  // A reply is never answered: the next reply that comes is the one to the announcement after it.
  sendTo(peer.get(), "LUMODESK|REPLY|Pixel|ANDROID|9001|192.168.77.44|uuid-pixel", kIpA);
  sendTo(peer.get(), announce, kIpA);
  EXPECT_NE(nextReply(peer.get()), "");
  ASSERT_TRUE(ra.WaitFor([&] { return ra.registrations.size() == 2; }));
  a.Stop();
  EXPECT_EQ(a.Stats().repliesSent, 4u);
  EXPECT_EQ(ra.registrations,
            (std::vector<std::pair<std::string, int>>{{kIpB, 9001}, {kIpB, 9001}}));
  EXPECT_EQ(ra.Count("Pixel"), 5u);
}

TEST_F(UdpDiscoveryNetns, StopEndsTheThreadsAndTheAnnouncements) {
  Recorder ra, rb;
  auto cfgA = deviceConfig("Alpha", DevicePlatform::kLinux, 8922, "uuid-alpha", ra);
  cfgA.announceInterval = milliseconds(50);
  UDPDiscovery a(cfgA);
  UDPDiscovery b(deviceConfig("Beta", DevicePlatform::kAndroid, 9001, "uuid-beta", rb));
  const size_t none = stableThreadCount();
  start(b, b_);
  const size_t before = settledThreadCount(none + 2 + kReplyWorkers + kRegistrationWorkers);
  ASSERT_EQ(before, none + 2 + kReplyWorkers + kRegistrationWorkers) << "B's threads";
  start(a, a_);
  EXPECT_EQ(settledThreadCount(before + 2 + kReplyWorkers + kRegistrationWorkers),
            before + 2 + kReplyWorkers + kRegistrationWorkers);
  ASSERT_TRUE(rb.WaitFor([&] {
    return std::count_if(rb.peers.begin(), rb.peers.end(),
                         [](auto& p) { return p.name == "Alpha"; }) >= 3;
  }));
  a.Stop();
  EXPECT_FALSE(a.IsRunning());
  EXPECT_EQ(settledThreadCount(before), before);

  // A marker sent after the stop arrives behind everything A sent before it.
  UniqueFd marker;
  a_.Run([&] { marker = udpSocket(kIpA, 0); });
  sendTo(marker.get(), "LUMODESK|REPLY|Marker|LINUX|8922|192.168.77.20|uuid-marker", kIpB);
  ASSERT_TRUE(rb.WaitFor([&] {
    return std::any_of(rb.peers.begin(), rb.peers.end(),
                       [](auto& p) { return p.name == "Marker"; });
  }));
  const size_t heard = rb.Count("Alpha");
  std::this_thread::sleep_for(milliseconds(500));  // ten of A's intervals
  EXPECT_EQ(rb.Count("Alpha"), heard) << "announcements went on after Stop";

  // Stopping again, and from two threads at once, is harmless.
  a.Stop();
  std::thread s1([&] { a.Stop(); }), s2([&] { a.Stop(); });
  s1.join();
  s2.join();
  EXPECT_EQ(settledThreadCount(before), before);

  // A new start announces again, on a new socket.
  start(a, a_);
  ASSERT_TRUE(rb.WaitFor([&] {
    return std::count_if(rb.peers.begin(), rb.peers.end(),
                         [](auto& p) { return p.name == "Alpha"; }) > std::ptrdiff_t(heard);
  }));
  a.Stop();
  b.Stop();
  EXPECT_EQ(settledThreadCount(none), none);
}

TEST_F(UdpDiscoveryNetns, SpoofedAndBrokenDatagramsAddNothing) {
  Recorder ra;
  UDPDiscovery a(deviceConfig("Alpha", DevicePlatform::kLinux, 8922, "uuid-alpha", ra));
  start(a, a_);
  UniqueFd fromB, fromA;
  b_.Run([&] { fromB = udpSocket(kIpB, 0); });
  a_.Run([&] { fromA = udpSocket(kIpA, 0); });

  std::string garbage(200, '\0');
  uint32_t x = 12345;
  for (char& c : garbage) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  const std::string oversize =
      "LUMODESK|ANNOUNCE|Big|LINUX|8922|192.168.77.44|uuid-big" + std::string(3000, ' ');
  const struct {
    int fd;
    std::string payload;
  } flood[] = {
      {fromB.get(), "LUMODESK|ANNOUNCE|Spoof|LINUX|8922|192.168.77.44|uuid-alpha"},
      {fromB.get(), "LUMODESK|ANNOUNCE|Spoof|LINUX|8922|192.168.77.20|uuid-other"},
      {fromA.get(), "LUMODESK|ANNOUNCE|Self|LINUX|8922|192.168.77.99|uuid-other"},
      {fromB.get(), garbage},
      {fromB.get(), oversize},
      {fromB.get(), "lumodesk|ANNOUNCE|Lower|LINUX|8922|192.168.77.44|uuid-other"},
      {fromB.get(), "LUMODESK|ANNOUNCE|Four|LINUX"},
  };
  for (int round = 0; round < 2000; ++round) {
    for (const auto& f : flood) sendTo(f.fd, f.payload, kIpA);
  }
  // The marker comes after the flood on the same path; repeat it in case the flood filled the
  // socket's buffer when it was sent.
  ASSERT_TRUE(ra.WaitFor([&] {
    sendTo(fromB.get(), "LUMODESK|REPLY|Marker|LINUX|8922|192.168.77.44|uuid-marker", kIpA);
    return !ra.peers.empty();
  }));
  a.Stop();

  for (const auto& p : ra.peers) EXPECT_EQ(p.name, "Marker");
  auto s = a.Stats();
  std::printf("flood: %llu datagrams read, %llu accepted\n",
              static_cast<unsigned long long>(s.datagrams),
              static_cast<unsigned long long>(s.accepted));
  for (BeaconDrop d : {BeaconDrop::kOversize, BeaconDrop::kNotBeacon, BeaconDrop::kOwnUUID,
                       BeaconDrop::kOwnAddress}) {
    EXPECT_GT(s.dropped[static_cast<size_t>(d)], 0u) << BeaconDropName(d);
  }
  uint64_t dropped = 0;
  for (uint64_t n : s.dropped) dropped += n;
  EXPECT_EQ(s.accepted + dropped, s.datagrams);
  EXPECT_EQ(s.accepted, ra.peers.size());
  EXPECT_EQ(s.replyQueueHighWater, 0u);
  EXPECT_EQ(s.registrationQueueHighWater, 0u);
  EXPECT_EQ(s.registerMemory, 0u);
  EXPECT_TRUE(ra.registrations.empty());
}

TEST_F(UdpDiscoveryNetns, AnnouncementsAdvertisingSilentHostsDoNotStallTheDevice) {
  // Announcements from outside the LAN's subnet that advertise addresses where nobody answers:
  // every direct reply waits for ARP, charged to the device's socket, until the kernel gives up.
  a_.Run([&] {
    for (const char* f :
         {"/proc/sys/net/ipv4/conf/all/rp_filter", "/proc/sys/net/ipv4/conf/wlan0/rp_filter"}) {
      testing::WriteText(f, "0\n");
    }
  });
  b_.Run([&] { ip({"addr", "add", "10.99.0.1/32", "dev", "wlan0"}); });
  Recorder ra;
  UDPDiscovery a(deviceConfig("Alpha", DevicePlatform::kLinux, 8922, "uuid-alpha", ra));
  start(a, a_);
  UniqueFd ghost, listener;
  b_.Run([&] {
    ghost = udpSocket("10.99.0.1", 0);
    listener = udpSocket("0.0.0.0", kBeaconPort);
  });
  // One at a time, so none is lost to a full receive buffer; together more replies than the
  // device's send buffer holds.
  size_t sent = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 100; i < 255; ++i) {
      const std::string ip = "192.168.77." + std::to_string(i);
      sendTo(ghost.get(), "LUMODESK|ANNOUNCE|Ghost|LINUX|8922|" + ip + "|uuid-" + ip, kIpA);
      ++sent;
      ASSERT_TRUE(ra.WaitFor([&] { return ra.peers.size() == sent; }));
    }
  }
  // Every announcement is answered, or its reply dropped or failed: none waits.
  ASSERT_TRUE(ra.WaitFor([&] {
    auto s = a.Stats();
    return s.repliesSent + s.repliesDropped + s.repliesFailed == sent;
  }));
  auto s = a.Stats();
  EXPECT_GT(s.repliesFailed, 0u) << "replies sent " << s.repliesSent << " of " << s.accepted;
  EXPECT_EQ(ra.First("Ghost")->candidateHosts,
            (std::vector<std::string>{"10.99.0.1", "192.168.77.100"}));

  // The announcer shares the socket, and is not held up either.
  a.UpdateDeviceName("Alpha Again");
  auto deadline = std::chrono::steady_clock::now() + kDiscoveryPatience;
  bool heard = false;
  char buf[4096];
  while (!heard && PollUntil(listener.get(), POLLIN, deadline) == 0) {
    ssize_t n = ::recv(listener.get(), buf, sizeof buf, 0);
    heard =
        n > 0 &&
        std::string_view(buf, static_cast<size_t>(n)).starts_with("LUMODESK|ANNOUNCE|Alpha Again|");
  }
  EXPECT_TRUE(heard);
  a.Stop();
}

TEST_F(UdpDiscoveryNetns, AnnouncementsFromManyAddressesStayWithinTheQueueBound) {
  constexpr int kSources = 64;
  static_assert(kSources > kMaxQueuedRegistrations + kRegistrationWorkers);
  std::vector<std::string> sources;
  testing::TempDir tmp;
  std::string batch;
  for (int i = 0; i < kSources; ++i) {
    sources.push_back("192.168.77." + std::to_string(100 + i));
    batch += "addr add " + sources.back() + "/24 dev wlan0\n";
  }
  testing::WriteText(tmp / "addrs", batch);
  b_.Run([&] { ip({"-batch", tmp / "addrs"}); });

  Recorder ra;
  Gate gate;
  TestClock clock;  // frozen: all of it within one registration interval
  auto cfg = deviceConfig("Alpha", DevicePlatform::kLinux, 8922, "uuid-alpha", ra);
  cfg.env = test::WithMonotonicClock(cfg.env, [&] { return clock.now(); });
  cfg.registerWithPeer = [&](const std::string& host, int port, std::stop_token stop) {
    gate.Wait(stop);
    if (!stop.stop_requested()) ra.Registration(host, port);
  };
  UDPDiscovery a(cfg);
  start(a, a_);

  auto announceFromAll = [&] {
    b_.Run([&] {
      for (int i = 0; i < kSources; ++i) {
        UniqueFd s = udpSocket(sources[i], 0);
        sendTo(s.get(),
               "LUMODESK|ANNOUNCE|Flood " + std::to_string(i) + "|LINUX|9001|" + sources[i] +
                   "|uuid-" + std::to_string(i),
               kIpA);
      }
    });
  };
  auto waitStats = [&](const UDPDiscovery& d, auto pred) {
    auto deadline = std::chrono::steady_clock::now() + kDiscoveryPatience;
    while (!pred(d.Stats()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return pred(d.Stats());
  };

  // Registrations are held at the gate: the workers take one each, the queue fills, the rest is
  // dropped and not remembered.
  announceFromAll();
  ASSERT_TRUE(waitStats(a, [&](const UDPDiscoveryStats& s) {
    return s.accepted == kSources && s.registrationsStarted == kRegistrationWorkers;
  }));
  auto s = a.Stats();
  EXPECT_EQ(s.registrationQueueHighWater, kMaxQueuedRegistrations);
  EXPECT_EQ(s.registrationsQueued + s.registrationsDropped, uint64_t{kSources});
  EXPECT_GE(s.registrationsDropped,
            uint64_t{kSources - kMaxQueuedRegistrations - kRegistrationWorkers});
  EXPECT_EQ(s.registerMemory, s.registrationsQueued);
  EXPECT_LE(s.replyQueueHighWater, kMaxQueuedReplies);
  const uint64_t firstWave = s.registrationsQueued;

  gate.Open();
  ASSERT_TRUE(ra.WaitFor([&] { return ra.registrations.size() == firstWave; }));

  // The next announcements register the dropped ones, and only those: one registration per
  // address in the interval.
  announceFromAll();
  ASSERT_TRUE(waitStats(a, [&](const UDPDiscoveryStats& s) {
    return s.accepted == 2 * kSources && s.registrationsQueued == uint64_t{kSources};
  }));
  ASSERT_TRUE(ra.WaitFor([&] { return ra.registrations.size() == size_t{kSources}; }));
  std::set<std::string> registered;
  for (const auto& [host, port] : ra.registrations) {
    registered.insert(host);
    EXPECT_EQ(port, 9001);
  }
  EXPECT_EQ(registered, std::set<std::string>(sources.begin(), sources.end()));

  a.Stop();

  // A registration held when Stop comes is told to give up, so Stop does not wait on it.
  Gate closed;
  auto heldCfg = cfg;
  heldCfg.registerWithPeer = [&](const std::string&, int, std::stop_token stop) {
    closed.Wait(stop);
  };
  UDPDiscovery held(heldCfg);
  start(held, a_);
  announceFromAll();
  ASSERT_TRUE(waitStats(held, [&](const UDPDiscoveryStats& s) {
    return s.registrationsStarted == kRegistrationWorkers;
  }));
  held.Stop();
  EXPECT_EQ(closed.sawStop.load(), kRegistrationWorkers);
}

}  // namespace
}  // namespace lumodesk::sync
