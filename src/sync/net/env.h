// The world as Wi-Fi Drop sees it: this machine's interfaces, its resolver, and its two clocks.
// Every part of Wi-Fi Drop (discovery, the peer server and client, the Manager) asks through one
// Env handed down from the Manager, so that a test fakes one object and every part sees the same
// made-up machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sync/net/lan_address.h"

namespace lumodesk::sync {

using MonotonicClock = std::chrono::steady_clock;

// How long one picture of this machine's interfaces serves the own-address checks and the choice
// of a peer's best address (Env::View). Enumerating them for every datagram or peer report would
// make each spoofed one cost a kernel round trip; a changed address is seen within this time, and
// our own beacons are recognised by their UUID meanwhile.
inline constexpr std::chrono::milliseconds kInterfaceViewMaxAge{1000};

// This machine's interfaces as seen at one moment, with what is derived from them.
struct LanView {
  std::vector<InterfaceSnapshot> system;
  std::set<std::string> own;  // every IPv4 address of this machine
  std::string primary;        // the LAN address this device advertises
  MonotonicClock::time_point taken;
};

class Env {
 public:
  // Each empty member means the system's: EnumerateInterfaces, ResolveWithSystem, the steady
  // clock, the wall clock in milliseconds since the Unix epoch.
  struct Parts {
    std::function<std::vector<InterfaceSnapshot>()> interfaces;
    HostResolver resolve;
    std::function<MonotonicClock::time_point()> monotonicNow;
    std::function<int64_t()> wallNowMs;
  };

  Env();  // the machine's own
  explicit Env(Parts parts);

  // Copies share the parts and the cached view; what an Env answers never changes after it is
  // made, so a copy handed to another thread can never disagree with the original.
  const Parts& parts() const;

  // A snapshot taken now.
  std::vector<InterfaceSnapshot> Interfaces() const;
  // A snapshot at most kInterfaceViewMaxAge old by MonotonicNow, shared by every copy: work done
  // per datagram or per peer report must not cost a kernel round trip each time.
  std::shared_ptr<const LanView> View() const;
  // A snapshot taken now, which later View calls reuse.
  std::shared_ptr<const LanView> FreshView() const;
  // Always callable.
  const HostResolver& Resolver() const;
  MonotonicClock::time_point MonotonicNow() const;
  int64_t WallNowMs() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumodesk::sync
