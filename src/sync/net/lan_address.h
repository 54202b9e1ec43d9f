// LAN addressing for Wi-Fi Drop, as pure logic over one snapshot of the machine's interfaces
// (and a resolver where host names are involved): which local interfaces and IPv4 addresses count
// as the LAN and which is best, which text is a usable peer address, which of a peer's addresses
// to use, and which local address to connect from. Only IPv4 is used for peers. Taking the
// snapshot is lan_interfaces.h's job, connecting lan_dial.h's.
//
// Nothing here keeps state or touches the system except through the resolver it is given; every
// function is safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumodesk::sync {

// An IP address as the system reports it: 4 bytes for IPv4, 16 for IPv6, 0 for none.
struct IPAddr {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;

  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IPAddr FromBytes(std::span<const uint8_t> raw);  // 4 or 16 bytes, else none
  // The IPv4 form of an IPv4 or IPv4-mapped IPv6 address.
  std::optional<std::array<uint8_t, 4>> To4() const;
  // Dotted text for IPv4 (and IPv4-mapped) addresses, compressed lower-case text for IPv6,
  // empty for none.
  std::string String() const;
  bool operator==(const IPAddr&) const = default;
};

// An address with its network mask, as the system reports it.
struct IPNet {
  IPAddr ip;
  IPAddr mask;
};

enum InterfaceFlag : uint32_t {
  kFlagUp = 1u << 0,
  kFlagBroadcast = 1u << 1,
  kFlagLoopback = 1u << 2,
  kFlagPointToPoint = 1u << 3,
  kFlagMulticast = 1u << 4,
  kFlagRunning = 1u << 5,
};

// The system's record of one interface.
struct NetInterface {
  int index = 0;
  int mtu = 0;
  std::string name;
  std::string hardwareAddr;  // "aa:bb:cc:dd:ee:ff", empty when there is none
  uint32_t flags = 0;        // InterfaceFlag bits
};

// One address of an interface; mask is absent when the system reports none.
struct InterfaceAddr {
  IPAddr ip;
  std::optional<IPAddr> mask;
};

// An interface with its addresses, in the system's order.
struct InterfaceSnapshot {
  NetInterface iface;
  std::vector<InterfaceAddr> addrs;
};

// One usable IPv4 address of a LAN interface.
struct LanInterface {
  NetInterface iface;
  std::array<uint8_t, 4> ip{};
  IPNet ipNet;
  int score = 0;  // higher is better
};

// Resolves a host name to its addresses, in the resolver's order; empty when it does not resolve.
using HostResolver = std::function<std::vector<IPAddr>(const std::string& host)>;

std::string IPv4String(const std::array<uint8_t, 4>& ip);

// True when the interface is never used for Wi-Fi Drop: down, loopback, point-to-point, or named
// like a tunnel, container bridge, virtual machine adapter, cellular modem and the like.
bool IsExcludedInterface(const NetInterface& iface);
int interfaceScore(std::string_view name, std::string_view ip);
// True for 172.16.0.0 to 172.31.255.255.
bool isPrivate172(std::string_view ip);
// True when the text is a dotted IPv4 address (no leading zeros) that a peer can have: not
// 0/8, loopback, link-local, 192.0.0.0/24, multicast or reserved. Public addresses count.
bool IsValidLanIPv4(std::string_view text);

// The clean dotted IPv4 address in a host text (address, host:port, URL, bracketed or mapped IPv6,
// host name), or empty. Host names are resolved, which may block.
std::string ExtractCleanIPv4(std::string_view text, const HostResolver& resolve);

// LAN addresses, best first; empty when enumeration fails.
std::vector<LanInterface> GetLanInterfaces(std::span<const InterfaceSnapshot> system);

// The best LAN address, or "127.0.0.1".
std::string GetLocalIPAddress(std::span<const InterfaceSnapshot> system);

bool HasActiveWifiOrLan(std::span<const InterfaceSnapshot> system);

// Every text that denotes this machine: "127.0.0.1", "0.0.0.0", "localhost" and every address of
// every interface, down and virtual ones included.
std::set<std::string> GetAllLocalIPAddresses(std::span<const InterfaceSnapshot> system);

bool IsSameSubnet24(std::string_view a, std::string_view b);
bool IsSameSubnet16(std::string_view a, std::string_view b);

// The peer address to use among a peer's candidate host texts, or empty when none is usable.
std::string PickBestPeerIPv4(std::span<const std::string> candidates,
                             std::span<const InterfaceSnapshot> system,
                             const HostResolver& resolve);

// Directed broadcast addresses of the LAN interfaces, best first, then "255.255.255.255"; each
// once.
std::vector<std::string> GetBroadcastAddresses(std::span<const InterfaceSnapshot> system);

// The local LAN address to connect to a peer from: same /24, else same /16, else the best one.
std::optional<std::string> FindLocalBindIPForPeer(std::string_view peer,
                                                  std::span<const InterfaceSnapshot> system);

}  // namespace lumodesk::sync
