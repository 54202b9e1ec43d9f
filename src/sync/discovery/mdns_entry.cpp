/*
 * Builds the instance name and TXT strings this device registers, and turns an entry found by
 * browsing into a peer report. Both directions bound lengths with cutAtCharacter so no UTF-8
 * sequence is split. readTxt reduces the raw TXT strings to a map of lower-cased keys, and
 * ReadMdnsEntry reads every field from that map, falling back to the instance name where a key is
 * missing. Addresses are checked with an empty HostResolver, so nothing here performs DNS lookups.
 */
#include "sync/discovery/mdns_entry.h"

#include <fmt/format.h>

#include <map>

#include "core/text.h"
#include "sync/discovery/beacon.h"
#include "sync/discovery/limits.h"
#include "sync/discovery/peer_list.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {
namespace {

// s cut to at most max bytes without splitting a UTF-8 sequence.
std::string cutAtCharacter(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // Start at the first byte that would be dropped and step back over continuation bytes; for "abé"
  // (4 bytes) with max 3, s[3] is a continuation byte, so n becomes 2 and the result is "ab".
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string_view instancePrefix(model::DevicePlatform platform) {
  switch (platform) {
    case model::DevicePlatform::kWindows:
      return "Win";
    case model::DevicePlatform::kLinux:
      return "Linux";
    default:
      return "Mac";
  }
}

std::map<std::string, std::string> readTxt(std::span<const std::string> strings) {
  std::map<std::string, std::string> values;
  std::size_t read = 0;
  for (const auto& s : strings) {
    // The count includes strings skipped below, so only the first kMdnsMaxTxtStrings strings are
    // ever looked at.
    if (read++ >= kMdnsMaxTxtStrings) break;
    if (s.size() > kMdnsMaxTxtStringBytes) continue;
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos) continue;
    // " UUID = x " becomes key "uuid" with value "x"; a repeated key overwrites the earlier value.
    values[ToLowerAscii(TrimSpace(std::string_view(s).substr(0, eq)))] =
        std::string(TrimSpace(std::string_view(s).substr(eq + 1)));
  }
  return values;
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(key);
  // A missing key reads as empty, which callers treat as absent.
  return it == values.end() ? std::string() : it->second;
}

// A platform named by the instance alone. The words are tried in this order, so "darwin-box"
// reads as Windows: other implementations name their instances the same way.
model::DevicePlatform platformFromInstance(std::string_view instance) {
  const std::string lower = ToLowerAscii(instance);
  if (lower.find("android") != std::string::npos) return model::DevicePlatform::kAndroid;
  if (lower.find("win") != std::string::npos) return model::DevicePlatform::kWindows;
  if (lower.find("linux") != std::string::npos) return model::DevicePlatform::kLinux;
  if (lower.find("mac") != std::string::npos) return model::DevicePlatform::kMac;
  return model::DevicePlatform::kUnknown;
}

}  // namespace

std::string MdnsInstanceName(model::DevicePlatform platform, std::string_view name) {
  return cutAtCharacter(fmt::format("{}-{}", instancePrefix(platform), name),
                        kMdnsMaxInstanceBytes);
}

std::vector<std::string> BuildMdnsTxt(const MdnsIdentity& self, std::string_view ipv4) {
  // The name is cut so that "name=" plus the name fits within one TXT string's byte cap.
  constexpr std::string_view kNameKey = "name=";
  std::vector<std::string> txt = {
      fmt::format("ipv4={}", ipv4),
      std::string(kNameKey) + cutAtCharacter(self.name, kMdnsMaxTxtStringBytes - kNameKey.size()),
      fmt::format("platform={}", model::PlatformName(self.platform)),
      fmt::format("uuid={}", self.uuid),
      fmt::format("port={}", self.tcpPort),
  };
  if (!self.fingerprint.empty()) txt.push_back(fmt::format("fp={}", self.fingerprint));
  return txt;
}

std::optional<model::PeerDevice> ReadMdnsEntry(const MdnsEntry& entry, std::string_view ownInstance,
                                               std::string_view ownUUID,
                                               std::span<const InterfaceSnapshot> system,
                                               int64_t nowMs) {
  if (EqualsIgnoreCase(entry.instance, ownInstance)) return std::nullopt;
  const auto txt = readTxt(entry.txt);
  const std::string uuid = valueOf(txt, "uuid");
  // An empty uuid never counts as a match, so entries without one are not dropped as this device's
  // own.
  if (!uuid.empty() && uuid == ownUUID) return std::nullopt;

  // No resolver: addresses from the wire are taken literally or not at all.
  const HostResolver noLookup;
  std::vector<std::string> candidates;
  // The raw TXT text goes first so PickBestPeerIPv4 sees it ahead of the resolver's addresses, but
  // only if it parses as a literal IPv4 without any lookup.
  if (std::string ipv4 = valueOf(txt, "ipv4"); !ExtractCleanIPv4(ipv4, noLookup).empty()) {
    candidates.push_back(ipv4);
  }
  candidates.insert(candidates.end(), entry.ipv4s.begin(), entry.ipv4s.end());
  const std::string best = PickBestPeerIPv4(candidates, system, noLookup);
  if (best.empty()) return std::nullopt;

  model::PeerDevice peer;
  // An SRV port of 0 or below falls back to the default peer port.
  peer.port = entry.port < 1 ? kDefaultPeerPort : entry.port;
  const std::string name = valueOf(txt, "name");
  peer.name = NormalizePeerName(name.empty() ? entry.instance : name);
  peer.platform = model::parsePlatform(valueOf(txt, "platform"));
  if (peer.platform == model::DevicePlatform::kUnknown) {
    peer.platform = platformFromInstance(entry.instance);
  }
  peer.platformLabel = std::string(model::Label(peer.platform));
  peer.id = fmt::format("{}:{}", best, peer.port);
  peer.host = best;
  peer.isOnline = true;
  peer.isTrusted = false;
  peer.candidateHosts = std::move(candidates);
  peer.lastSeen = nowMs;
  // Any other "fp" value leaves the fingerprint empty.
  if (std::string fp = valueOf(txt, "fp"); IsAdvertisedFingerprint(fp)) peer.fingerprint = fp;
  return peer;
}

}  // namespace lumodesk::sync
