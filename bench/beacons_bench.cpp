// How many beacon datagrams this device can take in. Two layers:
//   - BM_CheckDatagram: the pure checklist (size, parse, own UUID, own address, best address) for
//     each kind of datagram a flood may hold, over the interfaces of a typical desktop;
//   - BM_ListenerAbsorbs: a running UDPDiscovery on port 8923 fed over loopback in batches, the
//     whole path from the socket to onPeerDiscovered, the reply queue and the registration pacing;
//     items per second is the rate the listener keeps up with, and "lost" counts datagrams the
//     kernel dropped because the socket's buffer was full;
//   - BM_BareReceiver: the same feed into a thread that only reads and counts, the floor any
//     listener pays; bench/beacons.sh prints the listener's rate for valid beacons against it.
// The listener part opens sockets and must run inside a private network namespace whose LAN is
// a wlan0 at 192.168.50.1/24 with nobody else on it: bench/beacons.sh sets that up.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "sync/discovery/beacon.h"
#include "sync/discovery/limits.h"
#include "sync/discovery/udp_discovery.h"
#include "sync/net/lan_interfaces.h"

namespace {

using namespace lumodesk;
using namespace lumodesk::sync;

constexpr uint32_t kUp = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

InterfaceSnapshot nic(const std::string& name, IPAddr ip, IPAddr mask, uint32_t flags = kUp) {
  static int index = 1;
  InterfaceSnapshot s;
  s.iface = {.index = index++, .mtu = 1500, .name = name, .hardwareAddr = "", .flags = flags};
  s.addrs.push_back({ip, mask});
  return s;
}

// Loopback, Wi-Fi, Ethernet and a container bridge.
std::vector<InterfaceSnapshot> desktop() {
  const IPAddr m24 = IPAddr::V4(255, 255, 255, 0), m16 = IPAddr::V4(255, 255, 0, 0);
  return {nic("lo", IPAddr::V4(127, 0, 0, 1), IPAddr::V4(255, 0, 0, 0), kFlagUp | kFlagLoopback),
          nic("wlan0", IPAddr::V4(192, 168, 1, 20), m24), nic("eth0", IPAddr::V4(10, 0, 0, 2), m24),
          nic("docker0", IPAddr::V4(172, 17, 0, 1), m16)};
}

enum Kind { kValid, kOwnUUID, kOwnAddress, kGarbage, kOversize, kKinds };
const char* const kKindNames[] = {"valid", "own_uuid", "own_address", "garbage", "oversize"};

// The i-th datagram of a flood of one kind, as sent from source to a device whose UUID is
// "own-uuid" and whose LAN is 192.168.<lan>.0/24 with this device at .20 (or .1).
std::string datagram(Kind kind, int i, int lan) {
  const std::string net = "192.168." + std::to_string(lan) + ".";
  const std::string peer = net + std::to_string(30 + i % 200);
  switch (kind) {
    case kValid:
      return "LUMODESK|ANNOUNCE|Phone " + std::to_string(i % 200) + "|ANDROID|8922|" + peer +
             "|7c9e6679-7425-40de-944b-e07fc1f9" + std::to_string(1000 + i % 200);
    case kOwnUUID:
      return "LUMODESK|ANNOUNCE|Spoof|LINUX|8922|" + peer + "|own-uuid";
    case kOwnAddress:
      return "LUMODESK|ANNOUNCE|Spoof|LINUX|8922|" + net + (lan == 1 ? "20" : "1") + "|other";
    case kGarbage: {
      std::string g(120, '\0');
      uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
      for (char& c : g) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
      return g;
    }
    case kOversize:
      return "LUMODESK|ANNOUNCE|Big|LINUX|8922|" + peer + "|u" + std::string(3000, ' ');
    default:
      return "";
  }
}

void BM_CheckDatagram(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const auto system = desktop();
  const auto own = GetAllLocalIPAddresses(system);
  const BeaconContext ctx{"own-uuid", own, system};
  std::vector<std::string> payloads;
  for (int i = 0; i < 256; ++i) payloads.push_back(datagram(kind, i, 1));
  size_t i = 0, accepted = 0;
  for (auto _ : state) {
    const std::string& p = payloads[i++ % payloads.size()];
    auto heard = CheckDatagram(p, p.size(), "192.168.1.77", ctx, 1700000000000);
    accepted += heard.has_value();
    benchmark::DoNotOptimize(heard);
  }
  state.SetLabel(kKindNames[kind]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_CheckDatagram)->DenseRange(0, kKinds - 1);

bool inBenchNamespace() {
  auto ifs = EnumerateInterfaces();
  return ifs.size() == 3 && GetLocalIPAddress(ifs) == "192.168.50.1";
}

// Feeds datagrams to 127.0.0.1:8923 in batches small enough for the socket's receive buffer; the
// next batch goes once this one is read, or once the reader has made no progress for a while (the
// rest was lost). Returns the datagrams sent.
template <typename ReadCount>
uint64_t feed(benchmark::State& state, const std::vector<std::string>& payloads, ReadCount read) {
  // About half the default receive buffer (212992 bytes, counted with each datagram's overhead).
  size_t longest = 0;
  for (const auto& p : payloads) longest = std::max(longest, p.size());
  const int batch = static_cast<int>(std::clamp<size_t>(100000 / (longest + 700), 8, 128));
  UniqueFd out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kDefaultBeaconPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint64_t start = read();
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i, ++sent) {
      const std::string& p = payloads[sent % payloads.size()];
      ::sendto(out.get(), p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    uint64_t got = read() - start, last = got;
    auto idleSince = std::chrono::steady_clock::now();
    while (got < sent) {
      // A short sleep rather than a spin: the reader's own lock is what is polled.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      got = read() - start;
      if (got != last) {
        last = got;
        idleSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(20)) {
        break;
      }
    }
  }
  return sent;
}

void BM_ListenerAbsorbs(benchmark::State& state) {
  if (!inBenchNamespace()) {
    state.SkipWithError("run through bench/beacons.sh (a private namespace with its own wlan0)");
    return;
  }
  const Kind kind = static_cast<Kind>(state.range(0));
  std::atomic<uint64_t> reported{0}, registrations{0};
  UDPDiscoveryConfig cfg;
  cfg.deviceName = "Bench";
  cfg.deviceUUID = "own-uuid";
  cfg.announceInterval = std::chrono::hours(1);
  cfg.onPeerDiscovered = [&](model::PeerDevice) { ++reported; };
  cfg.registerWithPeer = [&](const std::string&, int, std::stop_token) { ++registrations; };
  UDPDiscovery listener(cfg);
  if (auto st = listener.Start(); !st) {
    state.SkipWithError(st.error().message.c_str());
    return;
  }
  std::vector<std::string> payloads;
  for (int i = 0; i < 256; ++i) payloads.push_back(datagram(kind, i, 50));
  const uint64_t before = listener.Stats().datagrams;
  const uint64_t sent = feed(state, payloads, [&] { return listener.Stats().datagrams; });
  auto stats = listener.Stats();
  listener.Stop();
  const uint64_t read = stats.datagrams - before;
  state.SetLabel(kKindNames[kind]);
  state.SetItemsProcessed(static_cast<int64_t>(read));
  // The listener also reads its own first announcements, so it may read more than was sent.
  state.counters["lost"] = static_cast<double>(sent > read ? sent - read : 0);
  state.counters["reported"] = static_cast<double>(reported.load());
  state.counters["replies"] = static_cast<double>(stats.repliesSent);
  state.counters["replies_dropped"] = static_cast<double>(stats.repliesDropped);
  state.counters["replies_failed"] = static_cast<double>(stats.repliesFailed);
  state.counters["registrations"] = static_cast<double>(registrations.load());
  state.counters["reply_queue_max"] = static_cast<double>(stats.replyQueueHighWater);
}
BENCHMARK(BM_ListenerAbsorbs)->DenseRange(0, kKinds - 1)->UseRealTime()->MinTime(1.0);

// The reference: a thread that only reads the same datagrams off a socket and counts them, what
// any listener pays at least.
void BM_BareReceiver(benchmark::State& state) {
  if (!inBenchNamespace()) {
    state.SkipWithError("run through bench/beacons.sh (a private namespace with its own wlan0)");
    return;
  }
  UniqueFd in(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kDefaultBeaconPort);
  if (::bind(in.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    state.SkipWithError("bind 8923");
    return;
  }
  std::atomic<uint64_t> count{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[kMaxBeaconBytes];
    while (!done) {
      if (PollUntil(in.get(), POLLIN,
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(50)) != 0) {
        continue;
      }
      while (::recv(in.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++count;
    }
  });
  std::vector<std::string> payloads;
  for (int i = 0; i < 256; ++i) payloads.push_back(datagram(kValid, i, 50));
  const uint64_t sent = feed(state, payloads, [&] { return count.load(); });
  done = true;
  reader.join();
  state.SetItemsProcessed(static_cast<int64_t>(count.load()));
  state.counters["lost"] = static_cast<double>(sent - count.load());
}
BENCHMARK(BM_BareReceiver)->UseRealTime()->MinTime(1.0);

}  // namespace
