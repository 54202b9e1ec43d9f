/*
 * Table-driven tests of the LAN address helpers: which interfaces count as LAN and how they rank,
 * IPv4 validity and cleaning, subnet comparison, peer choice, broadcast addresses and dial plans.
 * Fake interface snapshots are built from CIDR texts by addr and nic. A FakeResolver answers name
 * lookups from a table and records every host it is asked for, so a test can check which inputs
 * reach lookup at all. Only SystemResolverTakesNoNumericForms calls ResolveWithSystem; every other
 * test passes snapshots and the fake resolver, never the machine's own interfaces or DNS.
 */
#include "sync/net/lan_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sync/net/lan_dial.h"
#include "sync/net/lan_interfaces.h"

namespace lumodesk::sync {
namespace {

// Flags of an ordinary active interface; cases clear kFlagUp or add kFlagLoopback or
// kFlagPointToPoint to build excluded ones.
constexpr uint32_t kUp = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;

// "192.168.1.20/24" or "fe80::1/64" as an interface address with its mask.
InterfaceAddr addr(const std::string& cidr, bool withMask = true) {
  auto slash = cidr.find('/');
  std::string ip = cidr.substr(0, slash);
  // The text must contain a slash; the prefix length is read from what follows it.
  int bits = std::stoi(cidr.substr(slash + 1));
  InterfaceAddr out;
  uint8_t raw[16] = {};
  bool v6 = ip.find(':') != std::string::npos;
  EXPECT_EQ(inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), raw), 1) << cidr;
  size_t len = v6 ? 16 : 4;
  out.ip = IPAddr::FromBytes({raw, len});
  // Passing withMask false leaves the mask unset; the noMask case below uses this to build an
  // address that ranking must drop.
  if (withMask) {
    uint8_t mask[16] = {};
    // Sets the first bits of the mask from the top bit down; for /23, bytes 0 and 1 become 0xff
    // and byte 2 gets 0x80 through 0x02, which is 0xfe, giving 255.255.254.0.
    for (int i = 0; i < bits; ++i) mask[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    out.mask = IPAddr::FromBytes({mask, len});
  }
  return out;
}

InterfaceSnapshot nic(const std::string& name, std::vector<std::string> cidrs,
                      uint32_t flags = kUp) {
  // A static counter, so each snapshot in the process gets a distinct index; the values depend on
  // call order across tests.
  static int nextIndex = 1;
  InterfaceSnapshot snap;
  snap.iface.index = nextIndex++;
  snap.iface.name = name;
  snap.iface.flags = flags;
  for (const auto& c : cidrs) snap.addrs.push_back(addr(c));
  return snap;
}

// Renders each ranked entry as "name ip score", so a whole ranking compares as one vector of
// strings.
std::vector<std::string> lanTexts(const std::vector<LanInterface>& lan) {
  std::vector<std::string> out;
  for (const auto& l : lan)
    out.push_back(l.iface.name + " " + IPv4String(l.ip) + " " + std::to_string(l.score));
  return out;
}

// A resolver over a fixed table that records what it was asked.
struct FakeResolver {
  std::map<std::string, std::vector<IPAddr>> table;
  std::vector<std::string> asked;
  HostResolver fn() {
    // The lambda captures this, so the FakeResolver must outlive every HostResolver it hands out;
    // unknown hosts yield an empty list.
    return [this](const std::string& host) {
      asked.push_back(host);
      auto it = table.find(host);
      return it == table.end() ? std::vector<IPAddr>{} : it->second;
    };
  }
};

// Builds the IPv4-mapped IPv6 form ::ffff:a.b.c.d, so a lookup can return a 16-byte address that
// must still come out as dotted IPv4.
IPAddr mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t raw[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
  return IPAddr::FromBytes({raw, 16});
}

TEST(LanInterfaces, ExclusionByFlagsAndName) {
  struct Case {
    std::string name;
    uint32_t flags;
    bool excluded;
  } cases[] = {
      {"wlan0", kUp, false},
      {"wlp2s0", kUp, false},
      {"enp3s0", kUp, false},
      {"eth0", kUp & ~kFlagUp, true},  // down
      {"eth0", kUp | kFlagLoopback, true},
      {"eth0", kUp | kFlagPointToPoint, true},
      {"lo", kUp, true},
      {"docker0", kUp, true},
      {"Docker0", kUp, true},  // names compare in lower case
      {"br-1a2b3c", kUp, true},
      {"veth12ab", kUp, true},
      {"tun0", kUp, true},
      {"wg0", kUp, true},
      {"vboxnet0", kUp, true},
      {"tailscale0", kUp, true},
      {"my-zerotier", kUp, true},
      {"wlan-docker", kUp, true},  // Wi-Fi names escape the prefixes, not the substrings
      {"ap0", kUp, false},
      {"rndis0", kUp, false},
  };
  for (const auto& c : cases) {
    NetInterface iface{
        .index = 1, .mtu = 1500, .name = c.name, .hardwareAddr = "", .flags = c.flags};
    EXPECT_EQ(IsExcludedInterface(iface), c.excluded) << c.name << " flags " << c.flags;
  }
}

TEST(LanInterfaces, ScoreByNameAndAddress) {
  struct Case {
    std::string name, ip;
    int score;
  } cases[] = {
      {"wlan0", "192.168.1.20", 140},  {"enp3s0", "192.168.1.30", 120},
      {"enp3s0", "10.0.0.5", 110},     {"en0", "8.8.8.8", 100},
      {"WLAN0", "172.16.0.1", 130},    {"ap0", "192.168.43.1", 130},
      {"wlan1", "100.64.0.3", 90},     {"wlp2s0", "172.31.9.9", 110},
      {"My Wi-Fi", "172.32.0.1", 80},  {"eth1", "172.20.0.2", 100},
      {"lan-ethernet", "1.1.1.1", 70}, {"usb0", "10.1.1.1", 90},
      {"rndis0", "192.168.42.1", 100}, {"bond0", "192.168.0.2", 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interfaceScore(c.name, c.ip), c.score) << c.name << " " << c.ip;
  }
}

TEST(LanAddress, Private172AndValidLanIPv4) {
  struct Case {
    std::string text;
    bool private172;
    bool valid;
  } cases[] = {
      {"172.16.0.1", true, true},
      {"172.31.255.255", true, true},
      {"172.15.0.1", false, true},
      {"172.32.0.1", false, true},
      {"172.016.0.1", true,
       false},  // the range test reads a number; the address has a leading zero
      {"172.x.0.1", false, false},
      {"192.168.1.5", false, true},
      {" 192.168.1.5\n", false, true},
      {"192.168.01.5", false, false},
      {"192.168.1", false, false},
      {"192.168.1.256", false, false},
      {"192.168.1.5.6", false, false},
      {"1.2.3.4:80", false, false},
      {"", false, false},
      {"0.1.2.3", false, false},
      {"127.0.0.1", false, false},
      {"169.254.3.4", false, false},
      {"192.0.0.4", false, false},
      {"192.0.1.4", false, true},
      {"224.0.0.251", false, false},
      {"255.255.255.255", false, false},
      {"223.255.255.254", false, true},
      {"8.8.8.8", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPrivate172(c.text), c.private172) << c.text;
    EXPECT_EQ(IsValidLanIPv4(c.text), c.valid) << c.text;
  }
}

TEST(LanAddress, ExtractCleanIPv4) {
  FakeResolver dns;
  // Answers in IPv4-mapped form, so the cleaner must unwrap a 16-byte result to 192.168.1.7.
  dns.table["nas.local"] = {mapped(192, 168, 1, 7)};
  // The first entry is loopback and is skipped, so "multi" yields the second one.
  dns.table["multi"] = {IPAddr::V4(127, 0, 1, 1), IPAddr::V4(192, 168, 1, 9)};
  dns.table["loop"] = {IPAddr::V4(127, 0, 0, 1)};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://192.168.1.7:8922/info", "192.168.1.7"},
      {"192.168.1.7:8922", "192.168.1.7"},
      {"[::ffff:192.168.1.7]:80", "192.168.1.7"},
      {"::FFFF:192.168.1.7", "192.168.1.7"},
      {"0:0:0:0:0:ffff:192.168.1.7", "192.168.1.7"},
      {"  https://192.168.1.7/path?q=1  ", "192.168.1.7"},
      {"[192.168.1.7]", "192.168.1.7"},
      {"nas.local", "192.168.1.7"},
      {"http://nas.local:8922/", "192.168.1.7"},
      {"multi", "192.168.1.9"},  // the first valid one
      {"192.0.2.1", "192.0.2.1"},
      {"8.8.8.8", "8.8.8.8"},
      {"127.0.0.1", ""},
      {"169.254.3.4", ""},
      {"224.0.0.251", ""},
      {"0.0.0.0", ""},
      {"192.0.0.4", ""},
      {"fe80::1%eth0", ""},
      {"192.168.01.7", ""},
      {"loop", ""},
      {"unknown-host", ""},
      {"", ""},
      {"http://", ""},
  };
  // dns.fn() is made anew for each case, but all of them append to the one asked list checked
  // below; "nas.local" appears there twice because both the bare name and the URL reach lookup.
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractCleanIPv4(c.in, dns.fn()), c.out) << "input: '" << c.in << "'";
  }
  // Every text without ":" that is not a valid address is looked up; empty hosts never.
  EXPECT_EQ(dns.asked,
            (std::vector<std::string>{"nas.local", "nas.local", "multi", "127.0.0.1", "169.254.3.4",
                                      "224.0.0.251", "0.0.0.0", "192.0.0.4", "192.168.01.7", "loop",
                                      "unknown-host"}));
}

// The C library reads dotted texts with leading zeros as octal: such a text must not come back
// from the resolver step as some other address. Numeric texts never reach the network.
TEST(LanAddress, SystemResolverTakesNoNumericForms) {
  // Leading-zero, single-integer, two-field and hex forms must all come back empty from the system
  // resolver and from the cleaner.
  for (std::string text : {"192.168.01.7", "192.168.010.7", "3232235783", "10.1", "0x7f.1"}) {
    EXPECT_TRUE(ResolveWithSystem(text).empty()) << text;
    EXPECT_EQ(ExtractCleanIPv4(text, ResolveWithSystem), "") << text;
  }
  EXPECT_EQ(ExtractCleanIPv4("http://192.168.1.7:8922/", ResolveWithSystem), "192.168.1.7");
}

TEST(LanInterfaces, LanInterfacesAreFilteredAndRankedBestFirst) {
  struct Case {
    std::string what;
    std::vector<InterfaceSnapshot> system;
    std::vector<std::string> lan;
    std::string local;
  };
  // An interface whose only address has no mask; the expected ranking leaves wlan1 out entirely.
  InterfaceSnapshot noMask = nic("wlan1", {});
  noMask.addrs.push_back(addr("192.168.5.5/24", false));
  std::vector<Case> cases = {
      {"virtual interfaces are ignored",
       {nic("docker0", {"172.17.0.1/16"}), nic("tailscale0", {"100.64.0.3/32"}),
        nic("wlan0", {"192.168.1.20/24", "fe80::1/64"})},
       {"wlan0 192.168.1.20 140"},
       "192.168.1.20"},
      {"Wi-Fi before Ethernet",
       {nic("enp3s0", {"192.168.1.30/24"}), nic("wlan0", {"192.168.1.20/24"})},
       {"wlan0 192.168.1.20 140", "enp3s0 192.168.1.30 120"},
       "192.168.1.20"},
      {"a down interface is not listed",
       {nic("eth0", {"192.168.1.30/24"}, kUp & ~kFlagUp), nic("enp0s1", {"10.0.0.5/8"})},
       {"enp0s1 10.0.0.5 110"},
       "10.0.0.5"},
      {"equal scores keep their order; unusable addresses drop",
       {nic("wlp1", {"10.0.0.7/8", "169.254.1.1/16", "127.0.0.2/8"}), nic("wlp2", {"10.0.0.8/8"}),
        noMask},
       {"wlp1 10.0.0.7 110", "wlp2 10.0.0.8 110"},
       "10.0.0.7"},
      {"nothing usable", {nic("lo", {"127.0.0.1/8"}, kUp | kFlagLoopback)}, {}, "127.0.0.1"},
      {"enumeration failed", {}, {}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lanTexts(GetLanInterfaces(c.system)), c.lan) << c.what;
    EXPECT_EQ(GetLocalIPAddress(c.system), c.local) << c.what;
    // HasActiveWifiOrLan must hold exactly when a real LAN address was found, that is, when the
    // local address is not the fallback.
    EXPECT_EQ(HasActiveWifiOrLan(c.system), c.local != "127.0.0.1") << c.what;
  }
}

TEST(LanInterfaces, AllLocalAddressesIncludeEveryInterface) {
  std::vector<InterfaceSnapshot> system = {
      nic("lo", {"127.0.0.1/8", "::1/128"}, kUp | kFlagLoopback),
      nic("docker0", {"172.17.0.1/16"}, kUp & ~kFlagUp),
      nic("wlan0", {"192.168.1.20/24", "FE80:0:0:0:0:0:0:1/64"}),
  };
  // Every interface counts here, down and virtual ones too; IPv6 comes out lower-case and
  // compressed ("FE80:0:0:0:0:0:0:1" becomes "fe80::1"), and the three fixed names are always
  // present.
  EXPECT_EQ(GetAllLocalIPAddresses(system),
            (std::set<std::string>{"127.0.0.1", "0.0.0.0", "localhost", "::1", "172.17.0.1",
                                   "192.168.1.20", "fe80::1"}));
  EXPECT_EQ(GetAllLocalIPAddresses({}),
            (std::set<std::string>{"127.0.0.1", "0.0.0.0", "localhost"}));
}

// The /24 test compares the first three dotted fields and the /16 test the first two; a text
// without exactly four fields fails both.
TEST(LanAddress, SameSubnetCompareDottedFields) {
  struct Case {
    std::string a, b;
    bool s24, s16;
  } cases[] = {
      {"192.168.1.20", "192.168.1.44", true, true},
      {"192.168.1.20", "192.168.2.44", false, true},
      {"10.0.0.2", "10.1.0.2", false, false},
      {"192.168.1", "192.168.1.4", false, false},
      {"192.168.1.4.5", "192.168.1.4", false, false},
      {"192.168.001.1", "192.168.1.1", false, true},  // fields compare as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSameSubnet24(c.a, c.b), c.s24) << c.a << " " << c.b;
    EXPECT_EQ(IsSameSubnet16(c.a, c.b), c.s16) << c.a << " " << c.b;
  }
}

TEST(LanAddress, PickBestPeerIPv4) {
  FakeResolver dns;
  dns.table["phone.local"] = {IPAddr::V4(192, 168, 1, 44)};
  std::vector<InterfaceSnapshot> home = {nic("wlan0", {"192.168.1.20/24"}),
                                         nic("eth0", {"10.8.5.2/24"}),
                                         nic("docker0", {"172.20.0.1/16"}, kUp & ~kFlagUp)};
  struct Case {
    std::string what;
    std::vector<std::string> candidates;
    std::string best;
  } cases[] = {
      {"same /24 as the primary address", {"10.8.0.2", "192.168.1.44"}, "192.168.1.44"},
      {"first private one", {"8.8.4.4", "172.21.0.2", "10.1.1.1"}, "172.21.0.2"},
      {"only own addresses", {"192.168.1.20", "127.0.0.1", "172.20.0.1", "localhost"}, ""},
      {"same /24 as another LAN address", {"8.8.8.8", "10.8.5.77"}, "10.8.5.77"},
      {"same /16 as the primary address", {"10.9.9.9", "192.168.7.7"}, "192.168.7.7"},
      {"else the first", {"8.8.8.8", "1.1.1.1"}, "8.8.8.8"},
      {"cleaned and resolved", {"http://phone.local:8922/", "garbage"}, "192.168.1.44"},
      {"nothing usable", {"", "fe80::1", "169.254.0.1"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickBestPeerIPv4(c.candidates, home, dns.fn()), c.best) << c.what;
  }
  std::vector<InterfaceSnapshot> wifiOnly = {nic("wlan0", {"192.168.1.20/24"})};
  // With only wlan0 present, the same kind of candidates still give the first private one.
  std::vector<std::string> privateOnes = {"8.8.4.4", "172.20.0.2", "10.1.1.1"};
  EXPECT_EQ(PickBestPeerIPv4(privateOnes, wifiOnly, dns.fn()), "172.20.0.2");
  // With a primary address outside 192.168, any 192.168 candidate comes before other private ones.
  std::vector<InterfaceSnapshot> office = {nic("eth0", {"10.8.5.2/24"})};
  std::vector<std::string> mixed = {"8.8.8.8", "172.16.0.9", "192.168.9.9"};
  EXPECT_EQ(PickBestPeerIPv4(mixed, office, dns.fn()), "192.168.9.9");
}

TEST(LanAddress, BroadcastAddressesOncePerAddressBestFirst) {
  struct Case {
    std::vector<InterfaceSnapshot> system;
    std::vector<std::string> out;
  };
  std::vector<Case> cases = {
      {{nic("wlan0", {"192.168.1.20/24"})}, {"192.168.1.255", "255.255.255.255"}},
      {{nic("wlan0", {"10.0.5.9/16"})}, {"10.0.255.255", "10.0.5.255", "255.255.255.255"}},
      {{nic("eth0", {"10.0.5.9/16"}), nic("wlan0", {"192.168.2.20/23"})},
       {"192.168.3.255", "192.168.2.255", "10.0.255.255", "10.0.5.255", "255.255.255.255"}},
      {{}, {"255.255.255.255"}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBroadcastAddresses(c.system), c.out);
}

// The target is the cleaned or resolved host with the given port, which replaces any port in the
// text (":9" becomes ":8922"); IPv6 targets are bracketed. The bind address is the LAN address
// sharing the peer's /24, else its /16, else the best-ranked one; even a loopback target gets
// 192.168.1.20.
TEST(LanAddressDial, LocalAddressChosenForPeer) {
  FakeResolver dns;
  dns.table["laptop"] = {IPAddr::V4(10, 0, 0, 77)};
  std::vector<InterfaceSnapshot> system = {nic("eth0", {"10.0.0.2/24"}),
                                           nic("wlan0", {"192.168.1.20/24"})};
  struct Case {
    std::string host;
    std::string targetAddress;
    std::optional<std::string> bind;
  } cases[] = {
      {"192.168.1.44", "192.168.1.44:8922", "192.168.1.20"},
      {"http://10.0.0.77:9/x", "10.0.0.77:8922", "10.0.0.2"},
      {"laptop", "10.0.0.77:8922", "10.0.0.2"},
      {"10.0.9.9", "10.0.9.9:8922", "10.0.0.2"},    // same /16
      {"8.8.8.8", "8.8.8.8:8922", "192.168.1.20"},  // the best one
      {" 127.0.0.1 ", "127.0.0.1:8922", "192.168.1.20"},
      {"fe80::1", "[fe80::1]:8922", "192.168.1.20"},
  };
  for (const auto& c : cases) {
    LanDialPlan plan = planLanDial(c.host, 8922, system, dns.fn());
    EXPECT_EQ(plan.targetAddress, c.targetAddress) << c.host;
    EXPECT_EQ(plan.bindIP, c.bind) << c.host;
  }
  // With no interfaces there is nothing to bind to, so the plan carries no bind address.
  EXPECT_EQ(planLanDial("192.168.1.44", 8922, {}, dns.fn()).bindIP, std::nullopt);
}

}  // namespace
}  // namespace lumodesk::sync
