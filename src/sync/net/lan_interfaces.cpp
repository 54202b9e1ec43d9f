// The thin system side of LAN addressing: interface enumeration and the resolver.
#include "sync/net/lan_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/fd.h"

namespace lumodesk::sync {

namespace {

// Reads the address bytes of an IPv4 or IPv6 socket address; a null pointer or any other family
// gives a default-constructed IPAddr.
IPAddr fromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IPAddr::FromBytes({reinterpret_cast<const uint8_t*>(&in->sin_addr), 4});
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return IPAddr::FromBytes({reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16});
  }
  return {};
}

// Maps the kernel's IFF_ bits onto the program's own flag bits; any other system bit is dropped.
uint32_t flagsFrom(unsigned int sys) {
  uint32_t flags = 0;
  if (sys & IFF_UP) flags |= kFlagUp;
  if (sys & IFF_BROADCAST) flags |= kFlagBroadcast;
  if (sys & IFF_LOOPBACK) flags |= kFlagLoopback;
  if (sys & IFF_POINTOPOINT) flags |= kFlagPointToPoint;
  if (sys & IFF_MULTICAST) flags |= kFlagMulticast;
  if (sys & IFF_RUNNING) flags |= kFlagRunning;
  return flags;
}

// Lowercase hex bytes joined by ":", e.g. six bytes 00 1a 2b 3c 4d 5e give "00:1a:2b:3c:4d:5e"; a
// zero length gives "", and no more than 8 bytes are read because sll_addr holds 8.
std::string hardwareText(const sockaddr_ll* ll) {
  std::string out;
  for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ":%02x", ll->sll_addr[i]);
    out += buf;
  }
  return out;
}

int interfaceMtu(int sock, const std::string& name) {
  // The name and its terminating NUL must fit in ifr_name, so a name of IFNAMSIZ characters or
  // more gives 0, as do a failed socket and a failed ioctl.
  if (sock < 0 || name.size() >= IFNAMSIZ) return 0;
  ifreq req{};
  std::memcpy(req.ifr_name, name.c_str(), name.size() + 1);
  if (ioctl(sock, SIOCGIFMTU, &req) != 0) return 0;
  return req.ifr_mtu;
}

}  // namespace

// Walks getifaddrs once, merging its entries into one snapshot per interface index, then asks each
// interface's MTU on a single socket before returning them.
std::vector<InterfaceSnapshot> EnumerateInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};

  // getifaddrs reports IPv4 addresses under their alias label ("eth0:1"); the interface index
  // groups them with the link they belong to, whose real name comes with its AF_PACKET entry.
  std::map<unsigned, InterfaceSnapshot> byIndex;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_name == nullptr) continue;
    unsigned index = if_nametoindex(it->ifa_name);
    // A name with no index (the interface went away meanwhile) is skipped whole.
    if (index == 0) continue;
    auto [pos, fresh] = byIndex.try_emplace(index);
    InterfaceSnapshot& snap = pos->second;
    // The first entry for an index names the interface; a later AF_PACKET entry overwrites name
    // and flags with the link's own.
    if (fresh) {
      snap.iface.index = static_cast<int>(index);
      snap.iface.name = it->ifa_name;
      snap.iface.flags = flagsFrom(it->ifa_flags);
    }
    const sockaddr* sa = it->ifa_addr;
    // The snapshot already exists from try_emplace, so an interface listed without an address is
    // still returned, with no addrs.
    if (sa == nullptr) continue;
    if (sa->sa_family == AF_PACKET) {
      snap.iface.name = it->ifa_name;
      snap.iface.flags = flagsFrom(it->ifa_flags);
      snap.iface.hardwareAddr = hardwareText(reinterpret_cast<const sockaddr_ll*>(sa));
      continue;
    }
    // Families other than IPv4, IPv6 and packet add nothing.
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6) continue;
    InterfaceAddr addr;
    addr.ip = fromSockaddr(sa);
    // Without a netmask, addr.mask stays default-constructed.
    if (it->ifa_netmask != nullptr) {
      // The kernel leaves the family of a netmask unset at times; it has the address's.
      IPAddr mask;
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
        mask = IPAddr::FromBytes({reinterpret_cast<const uint8_t*>(&in->sin_addr), 4});
      } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_netmask);
        mask = IPAddr::FromBytes({reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16});
      }
      addr.mask = mask;
    }
    snap.addrs.push_back(addr);
  }
  freeifaddrs(list);

  // A UDP socket serves only as the handle for SIOCGIFMTU; if it cannot be opened, every mtu comes
  // out 0.
  UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  std::vector<InterfaceSnapshot> out;
  out.reserve(byIndex.size());
  // std::map iterates by key, which gives the output its index order.
  for (auto& [index, snap] : byIndex) {
    snap.iface.mtu = interfaceMtu(sock.get(), snap.iface.name);
    out.push_back(std::move(snap));
  }
  return out;
}

// Two getaddrinfo passes: a numeric-only pass that rejects numeric texts, then a full lookup for
// the rest.
std::vector<IPAddr> ResolveWithSystem(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // The C library also reads "192.168.010.5" (octal: .8.), "10.1" and "3232235777" as addresses.
  // Such texts are addresses in a form that peer addresses never take, not host names.
  hints.ai_flags = AI_NUMERICHOST;
  // Any text this pass accepts resolves to nothing, an ordinary dotted IPv4 or IPv6 address
  // included, not only the looser forms.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
    freeaddrinfo(res);
    return {};
  }
  // The first result was freed, so the pointer is cleared before it is reused.
  res = nullptr;
  // Without AI_NUMERICHOST, getaddrinfo may consult hosts files and DNS.
  hints.ai_flags = 0;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return {};
  std::vector<IPAddr> out;
  for (addrinfo* it = res; it != nullptr; it = it->ai_next) {
    IPAddr ip = fromSockaddr(it->ai_addr);
    // Results of any family other than IPv4 and IPv6 come back with size 0 and are left out.
    if (ip.size != 0) out.push_back(ip);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace lumodesk::sync
