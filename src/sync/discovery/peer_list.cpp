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

bool SamePeerName(std::string_view a, std::string_view b) { return equalFold(a, b); }

namespace {

// One report about to be merged, cleaned once.
struct Report {
  const model::PeerDevice& peer;
  std::string host;
  std::string name;
  std::string fingerprint;  // empty unless a full fingerprint
  bool placeholder;
  bool webClient;
  std::string hostPortId;

  bool atAddressOf(const model::PeerDevice& e) const {
    return e.id == peer.id || e.id == hostPortId || e.host == host;
  }
  bool namedAs(const model::PeerDevice& e) const {
    return e.platform == peer.platform && !placeholder && equalFold(e.name, name);
  }
};

model::PeerDevice newEntry(const Report& r, const std::set<std::string>& own,
                           const HostResolver& resolve, int64_t nowMs) {
  model::PeerDevice entry = r.peer;
  entry.id = r.webClient ? r.peer.id : r.hostPortId;
  entry.name = r.name;
  entry.host = r.host;
  entry.platformLabel = std::string(model::Label(r.peer.platform));
  entry.isOnline = true;
  entry.lastSeen = nowMs;
  std::vector<std::string> hosts = {r.host};
  hosts.insert(hosts.end(), r.peer.candidateHosts.begin(), r.peer.candidateHosts.end());
  entry.candidateHosts = dedupeValidHosts(hosts, own, resolve);
  entry.fingerprint = r.fingerprint;
  entry.shortFingerprint.clear();  // the caller derives it from the fingerprint
  return entry;
}

void mergeInto(model::PeerDevice& e, const Report& r, const std::set<std::string>& own,
               std::span<const InterfaceSnapshot> system, const HostResolver& resolve,
               int64_t nowMs) {
  std::vector<std::string> hosts = {r.host, e.host};
  hosts.insert(hosts.end(), e.candidateHosts.begin(), e.candidateHosts.end());
  hosts.insert(hosts.end(), r.peer.candidateHosts.begin(), r.peer.candidateHosts.end());
  e.candidateHosts = dedupeValidHosts(hosts, own, resolve);
  e.host = PickBestPeerIPv4(e.candidateHosts, system, resolve);
  if (e.host.empty()) e.host = r.host;
  if (!r.placeholder) e.name = r.name;
  if (r.peer.platform != model::DevicePlatform::kUnknown) e.platform = r.peer.platform;
  e.platformLabel = std::string(model::Label(e.platform));
  e.port = r.peer.port;
  e.id = r.webClient ? e.host + std::string(kWebClientIdSuffix) : portIdentity(e.host, r.peer.port);
  e.isOnline = true;
  e.lastSeen = nowMs;
}

// Whether another key held the report's name first: a key remembered before the report's own
// (under that name, or with an entry of that name and platform), or, for a key not seen before,
// any entry of another key under that name and platform. An entry in the list speaks for its key,
// with its platform; a key no longer listed is known by its name alone.
bool nameHeldByAnotherKey(const std::vector<model::PeerDevice>& list, const Report& r,
                          std::span<const KnownIdentity> known) {
  if (r.placeholder) return false;
  // Linear in the list and the keys known, comparing keys only where the names agree: a flood of
  // new keys must not cost a product of the two per report under the manager's lock.
  size_t mine = known.size();
  if (!r.fingerprint.empty()) {
    for (size_t i = 0; i < known.size(); ++i) {
      if (known[i].fingerprint == r.fingerprint) {
        mine = i;
        break;
      }
    }
  }
  for (size_t i = 0; i < mine; ++i) {
    if (!equalFold(known[i].name, r.name)) continue;
    auto e = std::find_if(list.begin(), list.end(), [&](const model::PeerDevice& p) {
      return p.fingerprint == known[i].fingerprint;
    });
    if (e == list.end() || r.namedAs(*e)) return true;
  }
  if (mine < known.size()) return false;
  return std::any_of(list.begin(), list.end(), [&](const model::PeerDevice& e) {
    return !e.fingerprint.empty() && e.fingerprint != r.fingerprint && r.namedAs(e);
  });
}

}  // namespace

std::vector<model::PeerDevice> MergePeerIntoList(std::vector<model::PeerDevice> list,
                                                 const model::PeerDevice& peer,
                                                 std::span<const InterfaceSnapshot> system,
                                                 const HostResolver& resolve, int64_t nowMs,
                                                 std::span<const KnownIdentity> known) {
  const std::string host = ExtractCleanIPv4(peer.host, resolve);
  if (host.empty()) return list;
  const std::set<std::string> own = GetAllLocalIPAddresses(system);
  if (own.contains(host)) return list;

  Report r{peer,
           host,
           NormalizePeerName(peer.name),
           IsAdvertisedFingerprint(peer.fingerprint) ? peer.fingerprint : std::string(),
           false,
           peer.id.ends_with(kWebClientIdSuffix),
           portIdentity(host, peer.port)};
  r.placeholder = isPlaceholderName(r.name);

  // The list is changed in place and handed back: a flood of reports must not cost a copy of
  // the whole list for each one.
  auto at = [&](std::vector<model::PeerDevice>::const_iterator it) -> model::PeerDevice& {
    return list[static_cast<size_t>(it - list.cbegin())];
  };
  auto append = [&](model::IdentityStatus status) {
    model::PeerDevice entry = newEntry(r, own, resolve, nowMs);
    entry.identityStatus = status;
    list.push_back(std::move(entry));
    return std::move(list);
  };

  if (!r.fingerprint.empty()) {
    auto mine = std::find_if(list.begin(), list.end(), [&](const model::PeerDevice& e) {
      return e.fingerprint == r.fingerprint;
    });
    if (mine != list.end()) {
      mergeInto(at(mine), r, own, system, resolve, nowMs);
      return list;
    }
    const auto status = nameHeldByAnotherKey(list, r, known) ? model::IdentityStatus::kUnverified
                                                             : model::IdentityStatus::kVerified;
    auto here = std::find_if(list.begin(), list.end(),
                             [&](const model::PeerDevice& e) { return r.atAddressOf(e); });
    if (here != list.end() && here->fingerprint.empty()) {
      model::PeerDevice& e = at(here);
      mergeInto(e, r, own, system, resolve, nowMs);
      e.fingerprint = r.fingerprint;
      e.shortFingerprint.clear();
      e.identityStatus = status;
      return list;
    }
    // Two entries under one ID could not be told apart by anyone who looks peers up by it.
    const std::string id = r.webClient ? peer.id : r.hostPortId;
    if (std::any_of(list.begin(), list.end(),
                    [&](const model::PeerDevice& e) { return e.id == id; })) {
      return list;
    }
    return append(status);
  }

  auto match = std::find_if(list.begin(), list.end(), [&](const model::PeerDevice& e) {
    return r.atAddressOf(e) || r.namedAs(e);
  });
  if (match == list.end()) {
    return append(nameHeldByAnotherKey(list, r, known) ? model::IdentityStatus::kUnverified
                                                       : model::IdentityStatus::kNone);
  }
  if (match->fingerprint.empty()) {
    mergeInto(at(match), r, own, system, resolve, nowMs);
    return list;
  }
  // A keyed entry: an entry at the report's address is the one it speaks of. A keyed one there
  // only hears that it is alive; a keyless one there (after a keyed entry of the same name and
  // platform, which the report may not take) merges as ever, marked unverified.
  auto here = std::find_if(list.begin(), list.end(),
                           [&](const model::PeerDevice& e) { return r.atAddressOf(e); });
  if (here != list.end() && !here->fingerprint.empty()) {
    model::PeerDevice& e = at(here);
    e.isOnline = true;
    e.lastSeen = nowMs;
    return list;
  }
  if (here != list.end()) {
    model::PeerDevice& e = at(here);
    mergeInto(e, r, own, system, resolve, nowMs);
    e.identityStatus = model::IdentityStatus::kUnverified;
    return list;
  }
  return append(model::IdentityStatus::kUnverified);
}

void EvictLeastRecentlySeen(std::vector<model::PeerDevice>& list, const PeerListBounds& bounds,
                            const std::function<bool(const model::PeerDevice&)>& pinned) {
  auto isBrowser = [](const model::PeerDevice& p) { return p.id.ends_with(kWebClientIdSuffix); };
  // Removes the victim among the entries that match; false when there is none to remove.
  auto evictOne = [&](auto matches) {
    if (list.size() < 2) return false;
    // The lower the rank, the sooner an entry goes: unverified, then the rest, then pinned.
    auto rank = [&](const model::PeerDevice& p) {
      if (pinned && pinned(p)) return 2;
      return p.identityStatus == model::IdentityStatus::kUnverified ? 0 : 1;
    };
    std::optional<size_t> victim;
    int victimRank = 3;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const model::PeerDevice& p = list[i];
      if (!matches(p)) continue;
      const int r = rank(p);
      if (!victim || r < victimRank || (r == victimRank && p.lastSeen < list[*victim].lastSeen)) {
        victim = i;
        victimRank = r;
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
