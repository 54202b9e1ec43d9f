// A made-up network for the Wi-Fi Drop tests: interfaces with addresses, and a resolver that
// knows no names unless told.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sync/net/env.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync::test {

inline constexpr uint32_t kUpFlags = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

// An up interface with IPv4 addresses given as "192.168.1.20/24".
inline InterfaceSnapshot Nic(const std::string& name, const std::vector<std::string>& cidrs) {
  static int nextIndex = 1;
  InterfaceSnapshot snap;
  snap.iface.index = nextIndex++;
  snap.iface.name = name;
  snap.iface.flags = kUpFlags;
  for (const auto& cidr : cidrs) {
    size_t slash = cidr.find('/');
    uint8_t raw[4] = {};
    EXPECT_EQ(inet_pton(AF_INET, cidr.substr(0, slash).c_str(), raw), 1) << cidr;
    int bits = std::stoi(cidr.substr(slash + 1));
    uint8_t mask[4] = {};
    for (int i = 0; i < bits; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    snap.addrs.push_back({IPAddr::FromBytes({raw, 4}), IPAddr::FromBytes({mask, 4})});
  }
  return snap;
}

// A laptop on one Wi-Fi network: lo and wlan0 at the given address.
inline std::vector<InterfaceSnapshot> Laptop(const std::string& wlanCidr = "192.168.1.20/24") {
  InterfaceSnapshot lo = Nic("lo", {"127.0.0.1/8"});
  lo.iface.flags |= kFlagLoopback;
  return {lo, Nic("wlan0", {wlanCidr})};
}

// A fixed view of the network with a resolver over a table, and the system's clocks.
inline Env::Parts FixedParts(std::vector<InterfaceSnapshot> system,
                             std::map<std::string, std::vector<IPAddr>> names = {}) {
  Env::Parts parts;
  parts.interfaces = [system] { return system; };
  parts.resolve = [names](const std::string& host) {
    auto it = names.find(host);
    return it == names.end() ? std::vector<IPAddr>{} : it->second;
  };
  return parts;
}
inline Env FixedEnv(std::vector<InterfaceSnapshot> system,
                    std::map<std::string, std::vector<IPAddr>> names = {}) {
  return Env(FixedParts(std::move(system), std::move(names)));
}

// env with its monotonic clock, or its wall clock, replaced.
template <typename Fn>
Env WithMonotonicClock(const Env& env, Fn now) {
  Env::Parts parts = env.parts();
  parts.monotonicNow = std::move(now);
  return Env(std::move(parts));
}
template <typename Fn>
Env WithWallClock(const Env& env, Fn nowMs) {
  Env::Parts parts = env.parts();
  parts.wallNowMs = std::move(nowMs);
  return Env(std::move(parts));
}

}  // namespace lumodesk::sync::test
