/*
 * Decides, from interface snapshots and host texts, which local IPv4 addresses form the LAN and
 * which peer, bind or broadcast addresses to use. GetLanInterfaces is the core: it drops
 * interfaces IsExcludedInterface rejects and addresses that are not usable IPv4, scores the rest
 * with interfaceScore and sorts them best first. GetLocalIPAddress, FindLocalBindIPForPeer,
 * GetBroadcastAddresses and PickBestPeerIPv4 all build on that order. Peer texts pass through
 * ExtractCleanIPv4, which strips URL, port, bracket and mapped-IPv6 wrapping and consults the
 * resolver only for host names. Subnet checks compare dotted text field by field, not masks.
 */
#include "sync/net/lan_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/net_address.h"
#include "core/text.h"

namespace lumodesk::sync {

namespace {

using IPv4 = std::array<uint8_t, 4>;

// Matched against the start of the lowered name, unless a kNeverExcludedPrefixes entry matches
// first; "lo" catches any name beginning with those letters.
constexpr std::string_view kExcludedPrefixes[] = {
    "utun",     "tun",  "tap",     "ppp",  "dummy",  "rmnet", "r_rmnet", "v4-rmnet", "ccmni",
    "v4-ccmni", "clab", "clat",    "v4-",  "docker", "veth",  "virbr",   "br-",      "bridge",
    "vmnet",    "vnic", "vboxnet", "awdl", "llw",    "anpi",  "gif",     "stf",      "xhc",
    "p2p",      "epdg", "ipsec",   "wg",   "sit",    "lo"};

// Searched anywhere in the lowered name and applied even to exempt names, so "wlan-docker" is
// still excluded.
constexpr std::string_view kExcludedSubstrings[] = {
    "tailscale", "zerotier",   "wireguard", "rmnet",   "ccmni",   "docker",
    "vmware",    "virtualbox", "parallels", "hyper-v", "loopback"};

// Hotspot and Wi-Fi names that would otherwise fall under a prefix such as "ap" or "wl".
constexpr std::string_view kNeverExcludedPrefixes[] = {"wlan", "ap", "softap", "swlan"};

// Four decimal fields of 0 to 255, one to three digits each, no leading zeros.
std::optional<IPv4> parseDottedIPv4(std::string_view s) {
  IPv4 out{};
  size_t pos = 0;
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (pos >= s.size() || s[pos] != '.') return std::nullopt;
      ++pos;
    }
    size_t start = pos;
    unsigned value = 0;
    // At most three digits per field; a fourth digit is left unread and then fails the dot check.
    // Example: "1234.0.0.0" reads 123, finds '4' instead of '.', and is rejected.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    size_t digits = pos - start;
    // Rejects an empty field, a value over 255 and a leading zero: "0" passes, "01" and "256" do
    // not.
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[field] = static_cast<uint8_t>(value);
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

// Empty fields are kept: "1..2" gives three fields and "" gives one empty field.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      fields.push_back(s.substr(start));
      return fields;
    }
    fields.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool sameLeadingFields(std::string_view a, std::string_view b, size_t count) {
  auto fa = splitDots(a);
  auto fb = splitDots(b);
  if (fa.size() != 4 || fb.size() != 4) return false;
  return std::equal(fa.begin(), fa.begin() + count, fb.begin());
}

bool hasPrefixIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Strips any run of brackets at either end: "[[::1]]" becomes "::1".
std::string_view trimBrackets(std::string_view s) {
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  return s;
}

std::set<std::string> ownAddressTexts(std::span<const InterfaceSnapshot> system) {
  std::set<std::string> own = {"127.0.0.1", "0.0.0.0", "localhost"};
  for (const auto& snap : system) {
    for (const auto& addr : snap.addrs) {
      // Takes every masked, non-empty address of every interface with no exclusion check, so down
      // and virtual interfaces count as this machine too.
      if (addr.mask && addr.ip.size != 0) own.insert(addr.ip.String());
    }
  }
  return own;
}

}  // namespace

IPAddr IPAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.size = 4;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

IPAddr IPAddr::FromBytes(std::span<const uint8_t> raw) {
  IPAddr ip;
  // Any other length gives an address of size 0.
  if (raw.size() != 4 && raw.size() != 16) return ip;
  std::copy(raw.begin(), raw.end(), ip.bytes.begin());
  ip.size = static_cast<uint8_t>(raw.size());
  return ip;
}

std::optional<IPv4> IPAddr::To4() const {
  if (size == 4) return IPv4{bytes[0], bytes[1], bytes[2], bytes[3]};
  if (size == 16) {
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // IPv4-mapped IPv6 is ten zero bytes, two 0xff bytes, then the four IPv4 bytes.
    if (std::memcmp(bytes.data(), kMappedPrefix, 12) == 0) {
      return IPv4{bytes[12], bytes[13], bytes[14], bytes[15]};
    }
  }
  return std::nullopt;
}

std::string IPAddr::String() const {
  if (auto v4 = To4()) return IPv4String(*v4);
  if (size != 16) return "";
  char buf[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::string IPv4String(const IPv4& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

bool IsExcludedInterface(const NetInterface& iface) {
  // Flags decide first: an interface that is down, loopback or point-to-point is excluded whatever
  // its name.
  if (!(iface.flags & kFlagUp) || (iface.flags & kFlagLoopback) ||
      (iface.flags & kFlagPointToPoint)) {
    return true;
  }
  std::string name = ToLowerAscii(iface.name);
  bool exempt = std::any_of(std::begin(kNeverExcludedPrefixes), std::end(kNeverExcludedPrefixes),
                            [&](std::string_view p) { return name.starts_with(p); });
  if (!exempt) {
    for (std::string_view p : kExcludedPrefixes) {
      if (name.starts_with(p)) return true;
    }
  }
  for (std::string_view s : kExcludedSubstrings) {
    if (name.find(s) != std::string::npos) return true;
  }
  return false;
}

int interfaceScore(std::string_view rawName, std::string_view ip) {
  std::string name = ToLowerAscii(rawName);
  int score = 0;
  if (name == "wlan0" || name == "en0") {
    score = 100;
  } else if (name == "ap0" || name == "softap0" || name == "swlan0" || name == "wlan1") {
    score = 90;
  } else if (name.starts_with("wlan") || name.starts_with("en") || name.starts_with("wl") ||
             name.find("wi-fi") != std::string::npos) {
    score = 80;
  } else if (name.starts_with("eth") || name.find("ethernet") != std::string::npos) {
    score = 70;
  } else if (name.starts_with("rndis") || name.starts_with("usb")) {
    score = 60;
  }
  if (ip.starts_with("192.168.")) {
    score += 40;
  } else if (ip.starts_with("10.") || isPrivate172(ip)) {
    score += 30;
  }
  return score;
}

bool isPrivate172(std::string_view ip) {
  if (!ip.starts_with("172.")) return false;
  auto fields = splitDots(ip);
  if (fields.size() < 2) return false;
  std::string_view second = fields[1];
  // A decimal integer, optionally signed, as a plain integer parser would accept it.
  std::string_view digits = second;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // Capping at 1000 keeps a long digit run from overflowing int while still failing the 16 to 31
    // test.
    value = std::min(value * 10 + (c - '0'), 1000);  // saturates; only 16..31 matter
  }
  if (negative) value = -value;
  return value >= 16 && value <= 31;
}

bool IsValidLanIPv4(std::string_view text) {
  text = TrimSpace(text);
  // A colon means IPv6 text, which is never accepted here.
  if (text.empty() || text.find(':') != std::string_view::npos) return false;
  auto ip = parseDottedIPv4(text);
  if (!ip) return false;
  uint8_t a = (*ip)[0], b = (*ip)[1], c = (*ip)[2];
  if (a == 0 || a == 127 || a >= 224) return false;
  if (a == 169 && b == 254) return false;
  if (a == 192 && b == 0 && c == 0) return false;
  return true;
}

std::string ExtractCleanIPv4(std::string_view text, const HostResolver& resolve) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return "";
  if (s.starts_with("http://")) s.remove_prefix(7);
  if (s.starts_with("https://")) s.remove_prefix(8);
  // Drops any path, then any IPv6 zone suffix, before the host is split from its port.
  if (size_t slash = s.find('/'); slash != std::string_view::npos) s = s.substr(0, slash);
  if (size_t zone = s.find('%'); zone != std::string_view::npos) s = s.substr(0, zone);

  std::string_view host = s;
  if (auto parts = SplitHostPort(s)) host = parts->first;
  host = trimBrackets(host);
  if (hasPrefixIgnoreCase(host, "::ffff:")) {
    host.remove_prefix(7);
  } else if (hasPrefixIgnoreCase(host, "0:0:0:0:0:ffff:")) {
    host.remove_prefix(15);
  }
  if (IsValidLanIPv4(host)) return std::string(TrimSpace(host));
  // Only a non-empty name without a colon goes to the resolver, so leftover IPv6 text is never
  // looked up.
  if (host.empty() || host.find(':') != std::string_view::npos || !resolve) return "";
  // Returns the first resolved address, in the resolver's order, that is IPv4 (or mapped) and
  // passes IsValidLanIPv4.
  for (const IPAddr& addr : resolve(std::string(host))) {
    if (auto v4 = addr.To4()) {
      std::string candidate = IPv4String(*v4);
      if (IsValidLanIPv4(candidate)) return candidate;
    }
  }
  return "";
}

std::vector<LanInterface> GetLanInterfaces(std::span<const InterfaceSnapshot> system) {
  std::vector<LanInterface> out;
  for (const auto& snap : system) {
    if (IsExcludedInterface(snap.iface)) continue;
    for (const auto& addr : snap.addrs) {
      if (!addr.mask) continue;
      auto v4 = addr.ip.To4();
      if (!v4) continue;
      if ((*v4)[0] == 127 || ((*v4)[0] == 169 && (*v4)[1] == 254)) continue;
      std::string text = IPv4String(*v4);
      if (!IsValidLanIPv4(text)) continue;
      LanInterface lan;
      lan.iface = snap.iface;
      lan.ip = *v4;
      // Keeps the reported mask so GetBroadcastAddresses can derive the directed broadcast.
      lan.ipNet = IPNet{addr.ip, *addr.mask};
      lan.score = interfaceScore(snap.iface.name, text);
      out.push_back(std::move(lan));
    }
  }
  // Stable, so addresses with equal scores keep the system's interface and address order.
  std::stable_sort(out.begin(), out.end(),
                   [](const LanInterface& a, const LanInterface& b) { return a.score > b.score; });
  return out;
}

std::string GetLocalIPAddress(std::span<const InterfaceSnapshot> system) {
  auto lan = GetLanInterfaces(system);
  // HasActiveWifiOrLan relies on this loopback text meaning no usable LAN address.
  if (lan.empty()) return "127.0.0.1";
  return IPv4String(lan.front().ip);
}

bool HasActiveWifiOrLan(std::span<const InterfaceSnapshot> system) {
  return !GetLocalIPAddress(system).starts_with("127.");
}

std::set<std::string> GetAllLocalIPAddresses(std::span<const InterfaceSnapshot> system) {
  return ownAddressTexts(system);
}

bool IsSameSubnet24(std::string_view a, std::string_view b) { return sameLeadingFields(a, b, 3); }
bool IsSameSubnet16(std::string_view a, std::string_view b) { return sameLeadingFields(a, b, 2); }

std::string PickBestPeerIPv4(std::span<const std::string> candidates,
                             std::span<const InterfaceSnapshot> system,
                             const HostResolver& resolve) {
  std::set<std::string> own = ownAddressTexts(system);
  std::string primary = GetLocalIPAddress(system);
  std::vector<std::string> lanAddrs;
  for (const auto& lan : GetLanInterfaces(system)) lanAddrs.push_back(IPv4String(lan.ip));

  std::vector<std::string> clean;
  for (const auto& candidate : candidates) {
    std::string ip = ExtractCleanIPv4(candidate, resolve);
    // Own addresses are dropped so a peer entry never points back at this machine.
    if (ip.empty() || own.contains(ip)) continue;
    // Duplicates are dropped, keeping first-seen order for the tier scans and the final fallback.
    if (std::find(clean.begin(), clean.end(), ip) != clean.end()) continue;
    clean.push_back(std::move(ip));
  }
  if (clean.empty()) return "";

  for (const auto& ip : clean) {
    if (IsSameSubnet24(ip, primary)) return ip;
  }
  for (const auto& ip : clean) {
    for (const auto& local : lanAddrs) {
      if (IsSameSubnet24(ip, local)) return ip;
    }
  }
  for (const auto& ip : clean) {
    if (IsSameSubnet16(ip, primary)) return ip;
  }
  for (const auto& ip : clean) {
    if (ip.starts_with("192.168.")) return ip;
  }
  for (const auto& ip : clean) {
    if (ip.starts_with("10.") || isPrivate172(ip)) return ip;
  }
  return clean.front();
}

std::vector<std::string> GetBroadcastAddresses(std::span<const InterfaceSnapshot> system) {
  std::vector<std::string> out;
  auto add = [&](std::string addr) {
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(std::move(addr));
  };
  for (const auto& lan : GetLanInterfaces(system)) {
    if (lan.ipNet.mask.size == 4) {
      IPv4 directed;
      for (int i = 0; i < 4; ++i) {
        directed[i] = static_cast<uint8_t>(lan.ip[i] | ~lan.ipNet.mask.bytes[i]);
      }
      add(IPv4String(directed));
    }
    // The /24 broadcast is added as well, whatever the mask; in the example above that adds
    // 192.168.1.255.
    add(std::to_string(lan.ip[0]) + "." + std::to_string(lan.ip[1]) + "." +
        std::to_string(lan.ip[2]) + ".255");
  }
  // The limited broadcast always comes last.
  add("255.255.255.255");
  return out;
}

std::optional<std::string> FindLocalBindIPForPeer(std::string_view peer,
                                                  std::span<const InterfaceSnapshot> system) {
  auto lan = GetLanInterfaces(system);
  if (lan.empty()) return std::nullopt;
  for (const auto& entry : lan) {
    std::string ip = IPv4String(entry.ip);
    if (IsSameSubnet24(ip, peer)) return ip;
  }
  for (const auto& entry : lan) {
    std::string ip = IPv4String(entry.ip);
    if (IsSameSubnet16(ip, peer)) return ip;
  }
  // With no subnet match, the best-scored LAN address is used.
  return IPv4String(lan.front().ip);
}

}  // namespace lumodesk::sync
