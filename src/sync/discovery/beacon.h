// The UDP beacon: its text format, and the checklist every received datagram passes before it may
// count as a peer. Pure functions over their inputs; no sockets, no clock, no system calls.
//
// Format. One UDP datagram (port 8923) whose payload is one line of UTF-8 text without a line end:
//
//   LUMODESK|<kind>|<name>|<platform>|<port>|<address>|<uuid>|fp=<fingerprint>
//
//   kind      "ANNOUNCE" (broadcast every 2.5 s) or "REPLY" (sent straight to an announcer)
//   name      the sender's device name, every "|" replaced by "-"
//   platform  "ANDROID", "IOS", "MAC", "WINDOWS", "LINUX" or "UNKNOWN"
//   port      the sender's peer-server TCP port, decimal
//   address   an IPv4 address of the sender, dotted
//   uuid      the sender's per-run UUID
//   fp=...    the full fingerprint of the sender's device key (64 lower-case hex digits)
//
// A receiver accepts beacons without fields 6 and 7 and ignores fields after the seventh, so the
// eighth onwards is where our devices say more. Each such field is "key=value"; a receiver reads
// the keys it knows from the first kMaxBeaconExtensionFields of them and skips the rest, so later
// keys can be added as further fields without a new format. A device without an identity sends
// the seven fields only. Only the name can hold a "|", so only the name is rewritten.
//
// The checklist (CheckDatagram), in order; the first failure drops the datagram silently:
//   1. size: at most kMaxBeaconBytes (limits.h);
//   2. parse: trimmed, begins with "LUMODESK|" (case matters), at least five fields;
//   3. own UUID: a UUID equal to ours is our own beacon coming back;
//   4. own address: neither the sender's address nor the advertised one is ours;
//   5. an address to reach the peer: the better of the two by PickBestPeerIPv4.
// The port is part of parsing: anything but a decimal from 1 to 65535 reads as 8922. Addresses in
// a datagram are taken only as literal IPv4 texts: a host name in the address field is never
// looked up, so a datagram cannot make this device send DNS queries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "model/records.h"
#include "sync/net/lan_address.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

inline constexpr std::string_view kBeaconMagic = "LUMODESK";
inline constexpr std::string_view kBeaconAnnounce = "ANNOUNCE";
inline constexpr std::string_view kBeaconReply = "REPLY";

// What this device says about itself in its beacons.
struct BeaconIdentity {
  std::string name;  // as stored; made safe for the format when a beacon is built
  model::DevicePlatform platform = model::DevicePlatform::kLinux;
  int tcpPort = kDefaultPeerPort;
  std::string uuid;
  std::string fingerprint;  // full; empty sends no "fp=" field
};

// The payload of a beacon of the given kind advertising the given address. A name too long for
// the datagram bound is shortened (at a character boundary) so the beacon still fits.
std::string BuildPayload(const BeaconIdentity& self, std::string_view kind,
                         std::string_view address);

// A parsed beacon. The peer has Name, Platform, PlatformLabel and Port filled; everything else
// is empty, false or 0.
struct Beacon {
  std::string kind;     // field 2 as is
  std::string address;  // field 6, empty when missing
  std::string uuid;     // field 7, empty when missing
  // The "fp=" field when its value is a full fingerprint; empty otherwise (no identity).
  std::string fingerprint;
  model::PeerDevice peer;  // fingerprint set from the above
};
// The beacon in a text, or nothing when the text is not one.
std::optional<Beacon> ParseUDPBeacon(std::string_view text);

// Whether text is a full fingerprint as the wire carries it: exactly kFingerprintChars lower-case
// hex digits. Anything else a peer sends as its identity counts as none.
inline constexpr std::size_t kFingerprintChars = 64;
bool IsAdvertisedFingerprint(std::string_view text);

// Why a datagram was dropped.
enum class BeaconDrop {
  kOversize,    // longer than kMaxBeaconBytes
  kNotBeacon,   // no magic, or too few fields
  kOwnUUID,     // carries this device's UUID
  kOwnAddress,  // sent from, or advertising, one of this machine's addresses
  kNoAddress,   // neither the sender's address nor the advertised one is a usable LAN address
};
std::string_view BeaconDropName(BeaconDrop d);

// This machine as the checklist sees it.
struct BeaconContext {
  std::string_view ownUUID;
  const std::set<std::string>& ownAddresses;  // GetAllLocalIPAddresses of the snapshot below
  std::span<const InterfaceSnapshot> system;
};

// A beacon that passed the checklist, with its peer complete: ID "address:port", Host the best
// address, CandidateHosts the sender's address then the advertised one (each once, when usable),
// IsOnline true, IsTrusted false, LastSeen nowMs.
struct HeardBeacon {
  std::string kind;
  model::PeerDevice peer;
};

// Runs the checklist over one received datagram. datagramBytes is the datagram's full length,
// which may exceed payload.size() when the reader's buffer cut it; sourceIP is the sender's
// address as text.
std::expected<HeardBeacon, BeaconDrop> CheckDatagram(std::string_view payload,
                                                     std::size_t datagramBytes,
                                                     std::string_view sourceIP,
                                                     const BeaconContext& ctx, int64_t nowMs);

}  // namespace lumodesk::sync
