/*
 * Implements the peer protocol's answer helpers and its reading of who sent a request. Answers
 * carry CORS headers and either JSON, with keys sorted at every depth, or short text.
 * ResolveSenderHost picks the sender's address from the connection and X-Sender-Host.
 * RegisteredPeer builds on it to make the peer a /peer/register reports. ConsentHost and
 * ConsentKey take their identity only from the connection or the proved key, never from headers.
 * FormatSpaceShortfall and ParseSpaceShortfall write and read the same "<needed> <free>" text.
 */
#include "sync/net/peer_wire.h"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "core/net_address.h"
#include "core/text.h"

namespace lumodesk::sync {

void SetCorsHeaders(http::ResponseWriter& w) {
  w.SetHeader("Access-Control-Allow-Origin", std::string(kCorsAllowOrigin));
  w.SetHeader("Access-Control-Allow-Methods", std::string(kCorsAllowMethods));
  w.SetHeader("Access-Control-Allow-Headers", std::string(kCorsAllowHeaders));
}

// Arrays keep their element order, but each element is sorted in turn, and scalars come back
// unchanged. Example: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
Json SortKeys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(SortKeys(element));
    return out;
  }
  if (!value.is_object()) return value;
  // std::string compares like memcmp: ascending byte order, as the protocol promises.
  std::map<std::string, const Json*> sorted;
  // The map stores pointers into value, which outlives both loops, so no member is copied until it
  // is re-inserted below in key order.
  for (const auto& [key, member] : value.items()) sorted.emplace(key, &member);
  Json out = Json::object();
  for (const auto& [key, member] : sorted) out[key] = SortKeys(*member);
  return out;
}

void WritePeerJSON(http::ResponseWriter& w, const Json& value) {
  w.SetHeader("Content-Type", "application/json");
  // Headers must be set before WriteHeader, and the status is always 200. The Write result is
  // discarded, as in WriteShortText.
  w.WriteHeader(200);
  (void)w.Write(EncodeJson(SortKeys(value)) + "\n");
}

void WriteShortText(http::ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(status);
  (void)w.Write(text);
}

std::string ConsentHost(std::string_view remoteAddress) {
  auto split = SplitHostPort(remoteAddress);
  return std::string(split ? split->first : remoteAddress);
}

std::string ConsentKey(std::string_view peerFingerprint, std::string_view remoteAddress) {
  // An empty fingerprint means the client proved no key, so the address decides.
  return peerFingerprint.empty() ? ConsentHost(remoteAddress) : std::string(peerFingerprint);
}

std::string ResolveSenderHost(std::string_view remoteAddress, std::string_view declaredHost,
                              std::span<const InterfaceSnapshot> system,
                              const HostResolver& resolve) {
  // The remote address comes first, and the fallbacks below prefer it the same way over the
  // declared host.
  const std::vector<std::string> candidates = {std::string(remoteAddress),
                                               std::string(declaredHost)};
  if (std::string best = PickBestPeerIPv4(candidates, system, resolve); !best.empty()) return best;
  if (std::string clean = ExtractCleanIPv4(remoteAddress, resolve); !clean.empty()) return clean;
  if (std::string clean = ExtractCleanIPv4(declaredHost, resolve); !clean.empty()) return clean;
  // This may be text that is not an IPv4 address at all.
  return std::string(remoteAddress);
}

model::PeerDevice RegisteredPeer(const http::Headers& headers, std::string_view remoteAddress,
                                 std::span<const InterfaceSnapshot> system,
                                 const HostResolver& resolve, int64_t nowMs) {
  const std::string declared = headers.Get("X-Sender-Host");
  model::PeerDevice peer;
  peer.host = ResolveSenderHost(remoteAddress, declared, system, resolve);

  auto name = QueryUnescapeStrict(headers.Get("X-Sender-Name"));
  // A usable name is kept as sent, blanks and all; only a blank one is replaced.
  peer.name = name && !TrimSpace(*name).empty() ? ReplaceControlChars(*name)
                                                : fmt::format("Device ({})", peer.host);
  peer.platform = model::parsePlatform(headers.Get("X-Sender-Platform"));
  peer.platformLabel = std::string(model::Label(peer.platform));
  peer.port = ParsePeerPort(headers.Get("X-Sender-Port"));
  peer.id = fmt::format("{}:{}", peer.host, peer.port);

  // The clean remote address is listed even when it equals peer.host, but the declared one only
  // when it differs from peer.host.
  if (std::string remote = ExtractCleanIPv4(remoteAddress, resolve); !remote.empty()) {
    peer.candidateHosts.push_back(remote);
  }
  if (!declared.empty()) {
    if (std::string clean = ExtractCleanIPv4(declared, resolve);
        !clean.empty() && clean != peer.host) {
      peer.candidateHosts.push_back(clean);
    }
  }
  peer.isOnline = true;
  // Registration never grants trust, whatever the headers say.
  peer.isTrusted = false;
  peer.lastSeen = nowMs;
  return peer;
}

}  // namespace lumodesk::sync

namespace lumodesk::sync {

std::string FormatSpaceShortfall(const SpaceShortfall& s) {
  return fmt::format("{} {}", s.needed, s.available);
}

std::optional<SpaceShortfall> ParseSpaceShortfall(std::string_view value) {
  value = TrimSpace(value);
  // Split at the first blank after trimming, so "  100 40 " parses as needed 100, available 40.
  const size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto needed = ParseDecimal<int64_t>(value.substr(0, blank));
  auto available = ParseDecimal<int64_t>(value.substr(blank + 1));
  // A negative count or an unparsable half rejects the whole value.
  if (!needed || !available || *needed < 0 || *available < 0) return std::nullopt;
  return SpaceShortfall{*needed, *available};
}

}  // namespace lumodesk::sync
