// Beacon text and the datagram checklist.
#include "sync/discovery/beacon.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <vector>

#include "core/text.h"
#include "sync/discovery/limits.h"

namespace lumodesk::sync {

namespace {

// Magic, kind, name, platform and port; the address and UUID fields after them may be missing.
constexpr size_t kMinBeaconFields = 5;
// Extension fields ("key=value") start at this index, after magic plus six plain fields.
constexpr size_t kPlainBeaconFields = 7;
constexpr std::string_view kFingerprintKey = "fp=";

// The "fp=" field is appended only for a non-empty fingerprint, so a device without an identity
// sends exactly seven fields.
std::string formatBeacon(std::string_view kind, std::string_view name,
                         model::DevicePlatform platform, int port, std::string_view address,
                         std::string_view uuid, std::string_view fingerprint) {
  std::string out = fmt::format("{}|{}|{}|{}|{}|{}|{}", kBeaconMagic, kind, name,
                                model::PlatformName(platform), port, address, uuid);
  if (!fingerprint.empty())
    fmt::format_to(std::back_inserter(out), "|{}{}", kFingerprintKey, fingerprint);
  return out;
}

// The length of the longest prefix of s, at most max bytes, that does not end inside a UTF-8
// sequence.
size_t utf8PrefixLength(std::string_view s, size_t max) {
  // With the whole string within the bound there is nothing to cut.
  if (max >= s.size()) return s.size();
  // Steps back over continuation bytes (10xxxxxx) so the cut falls before a lead byte: for "aé"
  // (0x61 0xC3 0xA9) and max 2, s[2] is a continuation byte, n becomes 1 and the prefix is "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string BuildPayload(const BeaconIdentity& self, std::string_view kind,
                         std::string_view address) {
  std::string name = self.name;
  // Only the name can carry the field separator, so only the name is rewritten.
  std::replace(name.begin(), name.end(), '|', '-');
  std::string out =
      formatBeacon(kind, name, self.platform, self.tcpPort, address, self.uuid, self.fingerprint);
  if (out.size() <= kMaxBeaconBytes) return out;
  // Every other field keeps its length, so cutting the name by the excess is enough: a 2100-byte
  // payload with a 300-byte name has excess 52, and the name shrinks to at most 248 bytes.
  const size_t excess = out.size() - kMaxBeaconBytes;
  // If the name is not longer than the excess, the oversized payload is returned as built.
  if (excess >= name.size()) return out;  // only the name may give way
  name.resize(utf8PrefixLength(name, name.size() - excess));
  return formatBeacon(kind, name, self.platform, self.tcpPort, address, self.uuid,
                      self.fingerprint);
}

bool IsAdvertisedFingerprint(std::string_view text) {
  // Upper-case hex or any other length is rejected, so such a value reads as no fingerprint.
  return text.size() == kFingerprintChars && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<Beacon> ParseUDPBeacon(std::string_view text) {
  text = TrimSpace(text);
  // The magic must be followed by a bar, so "LUMODESKX|..." is not a beacon.
  if (!text.starts_with(kBeaconMagic) || !text.substr(kBeaconMagic.size()).starts_with('|')) {
    return std::nullopt;
  }
  // The seven plain fields and a bounded number of extension fields are split; whatever follows
  // is not even looked at.
  std::array<std::string_view, kPlainBeaconFields + kMaxBeaconExtensionFields> fields;
  size_t count = 0;
  // Splitting stops once the array is full; the last stored field then ends at a bar and
  // everything after it is ignored.
  for (size_t start = 0; count < fields.size();) {
    size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      fields[count++] = text.substr(start);
      break;
    }
    fields[count++] = text.substr(start, bar - start);
    start = bar + 1;
  }
  // For example "LUMODESK|ANNOUNCE|name|LINUX" has four fields and is rejected.
  if (count < kMinBeaconFields) return std::nullopt;

  Beacon b;
  b.kind = std::string(fields[1]);
  if (count > 5) b.address = std::string(fields[5]);
  if (count > 6) b.uuid = std::string(fields[6]);
  b.peer.name = std::string(fields[2]);
  b.peer.platform = model::parsePlatform(fields[3]);
  b.peer.platformLabel = std::string(model::Label(b.peer.platform));
  b.peer.port = ParsePeerPort(fields[4]);
  // The first "fp=" field decides: a second one cannot replace a fingerprint already read, and a
  // malformed one means no identity rather than a search for a better one further on.
  for (size_t i = kPlainBeaconFields; i < count; ++i) {
    if (!fields[i].starts_with(kFingerprintKey)) continue;
    std::string_view value = fields[i].substr(kFingerprintKey.size());
    if (IsAdvertisedFingerprint(value)) b.fingerprint = std::string(value);
    break;
  }
  b.peer.fingerprint = b.fingerprint;
  return b;
}

std::string_view BeaconDropName(BeaconDrop d) {
  switch (d) {
    case BeaconDrop::kOversize:
      return "oversize";
    case BeaconDrop::kNotBeacon:
      return "not a beacon";
    case BeaconDrop::kOwnUUID:
      return "own UUID";
    case BeaconDrop::kOwnAddress:
      return "own address";
    case BeaconDrop::kNoAddress:
      return "no usable address";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "unknown";
}

std::expected<HeardBeacon, BeaconDrop> CheckDatagram(std::string_view payload,
                                                     std::size_t datagramBytes,
                                                     std::string_view sourceIP,
                                                     const BeaconContext& ctx, int64_t nowMs) {
  // A payload that fits may still come from a longer datagram cut by the read buffer; both lengths
  // are checked.
  if (datagramBytes > kMaxBeaconBytes || payload.size() > kMaxBeaconBytes) {
    return std::unexpected(BeaconDrop::kOversize);
  }
  auto beacon = ParseUDPBeacon(payload);
  if (!beacon) return std::unexpected(BeaconDrop::kNotBeacon);
  // A beacon without a UUID never counts as our own here, even when ctx.ownUUID is empty.
  if (!beacon->uuid.empty() && beacon->uuid == ctx.ownUUID) {
    return std::unexpected(BeaconDrop::kOwnUUID);
  }

  // No resolver: addresses from the wire are taken literally or not at all.
  const HostResolver noLookup;
  const std::string source = ExtractCleanIPv4(sourceIP, noLookup);
  const std::string advertised = ExtractCleanIPv4(beacon->address, noLookup);
  // An empty extraction means no literal IPv4 address, and it never matches one of ours.
  if ((!source.empty() && ctx.ownAddresses.contains(source)) ||
      (!advertised.empty() && ctx.ownAddresses.contains(advertised))) {
    return std::unexpected(BeaconDrop::kOwnAddress);
  }
  // The sender's address comes first, the advertised one second.
  const std::array<std::string, 2> both = {source, advertised};
  std::string best = PickBestPeerIPv4(both, ctx.system, noLookup);
  if (best.empty()) return std::unexpected(BeaconDrop::kNoAddress);

  HeardBeacon heard;
  heard.kind = std::move(beacon->kind);
  model::PeerDevice& p = heard.peer;
  p = std::move(beacon->peer);
  p.id = best + ":" + std::to_string(p.port);
  p.host = std::move(best);
  if (!source.empty()) p.candidateHosts.push_back(source);
  // The advertised address is skipped when it equals the source, so no candidate appears twice.
  if (!advertised.empty() && advertised != source) p.candidateHosts.push_back(advertised);
  p.isOnline = true;
  p.isTrusted = false;
  p.lastSeen = nowMs;
  return heard;
}

}  // namespace lumodesk::sync
