// Merging peer reports into the one-entry-per-device list.
#include "sync/discovery/peer_list.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.h"
#include "sync/discovery/beacon.h"

namespace lumodesk::sync {

namespace {

constexpr std::array<std::string_view, 4> kPlatformNamePrefixes = {"Android-", "Mac-", "Win-",
                                                                   "Linux-"};

// The next code point of s at i, advancing i; nullopt (and one byte) for a byte that does not
// start a well-formed sequence.
std::optional<char32_t> nextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

// Device names are compared without regard to case in every script, not only ASCII: "Jörg's
// Laptop" and "JÖRG'S LAPTOP" are one device. Bytes that are not well-formed UTF-8 must match
// exactly.
bool equalFold(std::string_view a, std::string_view b) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return EqualsIgnoreCase(a, b);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t ai = i, bj = j;
    auto ca = nextCodePoint(a, i);
    auto cb = nextCodePoint(b, j);
    if (!ca || !cb) {
      if (ca || cb || a[ai] != b[bj]) return false;
      continue;
    }
    if (*ca == *cb) continue;
    const auto wa = static_cast<wint_t>(*ca), wb = static_cast<wint_t>(*cb);
    if (towlower_l(wa, utf8) != towlower_l(wb, utf8) &&
        towupper_l(wa, utf8) != towupper_l(wb, utf8)) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

bool isPlaceholderName(std::string_view name) { return name.starts_with(kPlaceholderNamePrefix); }

std::string portIdentity(std::string_view host, int64_t port) {
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

std::string NormalizePeerName(std::string_view name) {
  std::string_view rest = name;
  for (std::string_view prefix : kPlatformNamePrefixes) {
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  }
  rest = TrimSpace(rest);
  // Every road a name comes by (beacons, mDNS, registrations, browsers) ends here.
  return ReplaceControlChars(rest.empty() ? name : rest);
}

std::vector<std::string> dedupeValidHosts(std::span<const std::string> hosts,
                                          const std::set<std::string>& own,
                                          const HostResolver& resolve) {
  std::vector<std::string> out;
  for (const std::string& text : hosts) {
    std::string ip = ExtractCleanIPv4(text, resolve);
    if (ip.empty() || own.contains(ip)) continue;
    if (std::find(out.begin(), out.end(), ip) != out.end()) continue;
    out.push_back(std::move(ip));
  }
  return out;
}

model::PeerDevice ResolvePeerReport(model::PeerDevice peer, const HostResolver& resolve) {
  peer.host = ExtractCleanIPv4(peer.host, resolve);
  std::vector<std::string> candidates;
  for (const std::string& text : peer.candidateHosts) {
    if (std::string ip = ExtractCleanIPv4(text, resolve); !ip.empty()) {
      candidates.push_back(std::move(ip));
    }
  }
  peer.candidateHosts = std::move(candidates);
  return peer;
}

std::vector<model::PeerDevice> MergePeerIntoList(const std::vector<model::PeerDevice>& list,
                                                 const model::PeerDevice& peer,
                                                 std::span<const InterfaceSnapshot> system,
                                                 const HostResolver& resolve, int64_t nowMs) {
  const std::string host = ExtractCleanIPv4(peer.host, resolve);
  if (host.empty()) return list;
  const std::set<std::string> own = GetAllLocalIPAddresses(system);
  if (own.contains(host)) return list;

  const std::string name = NormalizePeerName(peer.name);
  const bool placeholder = isPlaceholderName(name);
  const bool webClient = peer.id.ends_with(kWebClientIdSuffix);
  const std::string hostPortId = portIdentity(host, peer.port);

  auto match = std::find_if(list.begin(), list.end(), [&](const model::PeerDevice& e) {
    return e.id == peer.id || e.id == hostPortId || e.host == host ||
           (e.platform == peer.platform && !placeholder && equalFold(e.name, name));
  });

  std::vector<model::PeerDevice> out = list;
  if (match == list.end()) {
    model::PeerDevice entry = peer;
    entry.id = webClient ? peer.id : hostPortId;
    entry.name = name;
    entry.host = host;
    entry.platformLabel = std::string(model::Label(peer.platform));
    entry.isOnline = true;
    entry.lastSeen = nowMs;
    std::vector<std::string> hosts = {host};
    hosts.insert(hosts.end(), peer.candidateHosts.begin(), peer.candidateHosts.end());
    entry.candidateHosts = dedupeValidHosts(hosts, own, resolve);
    out.push_back(std::move(entry));
    return out;
  }

  model::PeerDevice& e = out[static_cast<size_t>(match - list.begin())];
  std::vector<std::string> hosts = {host, e.host};
  hosts.insert(hosts.end(), e.candidateHosts.begin(), e.candidateHosts.end());
  hosts.insert(hosts.end(), peer.candidateHosts.begin(), peer.candidateHosts.end());
  e.candidateHosts = dedupeValidHosts(hosts, own, resolve);
  e.host = PickBestPeerIPv4(e.candidateHosts, system, resolve);
  if (e.host.empty()) e.host = host;
  if (!placeholder) e.name = name;
  if (peer.platform != model::DevicePlatform::kUnknown) e.platform = peer.platform;
  e.platformLabel = std::string(model::Label(e.platform));
  e.port = peer.port;
  e.id = webClient ? e.host + std::string(kWebClientIdSuffix) : portIdentity(e.host, peer.port);
  e.isOnline = true;
  e.lastSeen = nowMs;
  return out;
}

void EvictLeastRecentlySeen(std::vector<model::PeerDevice>& list, const PeerListBounds& bounds,
                            const std::function<bool(const model::PeerDevice&)>& pinned) {
  auto isBrowser = [](const model::PeerDevice& p) { return p.id.ends_with(kWebClientIdSuffix); };
  // Removes the victim among the entries that match; false when there is none to remove.
  auto evictOne = [&](auto matches) {
    if (list.size() < 2) return false;
    std::optional<size_t> victim;
    bool victimPinned = true;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const model::PeerDevice& p = list[i];
      if (!matches(p)) continue;
      const bool isPinned = pinned && pinned(p);
      if (!victim || (victimPinned && !isPinned) ||
          (victimPinned == isPinned && p.lastSeen < list[*victim].lastSeen)) {
        victim = i;
        victimPinned = isPinned;
      }
    }
    if (!victim) return false;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*victim));
    return true;
  };
  while (static_cast<size_t>(std::count_if(list.begin(), list.end(), isBrowser)) >
         bounds.maxBrowserPeers) {
    if (!evictOne(isBrowser)) break;
  }
  while (list.size() > bounds.maxPeers) {
    if (!evictOne([](const model::PeerDevice&) { return true; })) break;
  }
}

model::PeerDevice ManualPeerReport(std::string_view hostText, int port,
                                   const HostResolver& resolve) {
  model::PeerDevice p;
  p.host = ExtractCleanIPv4(hostText, resolve);
  if (p.host.empty()) p.host = std::string(TrimSpace(hostText));
  if (p.host.empty()) return p;
  p.port = ParsePeerPort(std::to_string(port));
  p.id = portIdentity(p.host, p.port);
  p.name = std::string(kPlaceholderNamePrefix) + p.host + ")";
  p.platform = model::DevicePlatform::kUnknown;
  p.platformLabel = std::string(model::Label(p.platform));
  p.isOnline = true;
  p.isTrusted = false;
  p.candidateHosts = {p.host};
  p.lastSeen = 0;
  return p;
}

}  // namespace lumodesk::sync
