// What this device registers by multicast DNS service discovery, and how an entry found by
// browsing becomes a peer report. Pure functions over their inputs, so the reading is tested
// without a responder; mdns.h does the registering and browsing.
//
// The instance: "<prefix>-<name>" of type "_dirador._tcp" in "local.", at the peer-server port,
// with the TXT strings ipv4, name, platform, uuid and port in that order, then "fp" (the full
// fingerprint of the device key) when this device has one. Browsers that do not know "fp" skip it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

inline constexpr std::string_view kMdnsServiceType = "_dirador._tcp";
inline constexpr std::string_view kMdnsDomain = "local.";
// A DNS label, and so an instance name, holds at most 63 bytes.
inline constexpr std::size_t kMdnsMaxInstanceBytes = 63;

// What this device says about itself.
struct MdnsIdentity {
  std::string name;
  model::DevicePlatform platform = model::DevicePlatform::kLinux;
  int tcpPort = 0;
  std::string uuid;
  std::string fingerprint;  // full; empty adds no "fp" string
};

// "Win-" for WINDOWS, "Linux-" for LINUX, "Mac-" for any other platform, then the name; cut at
// a character boundary to the 63 bytes of a DNS label.
std::string MdnsInstanceName(model::DevicePlatform platform, std::string_view name);

// The TXT strings, in order: "ipv4=<ipv4>", "name=", "platform=", "uuid=", "port=" (decimal),
// and "fp=<fingerprint>" last when there is one.
// A name too long for one TXT string is cut at a character boundary.
std::vector<std::string> BuildMdnsTxt(const MdnsIdentity& self, std::string_view ipv4);

// One service instance as the browser found it.
struct MdnsEntry {
  std::string instance;            // the instance name
  int port = 0;                    // from its SRV record
  std::vector<std::string> txt;    // TXT strings in record order
  std::vector<std::string> ipv4s;  // IPv4 addresses as dotted text, in the responder's order
};

// The peer report for an entry, or nothing when the entry is this device's own (its instance
// name in any case, or its UUID) or has no usable IPv4 address. TXT strings are split at the
// first "=" (key trimmed and lower-cased, value trimmed, later keys win, strings without "="
// and beyond kMdnsMaxTxtStrings or longer than kMdnsMaxTxtStringBytes skipped). The address is
// the best of the TXT "ipv4" followed by the entry's addresses; the port is the entry's (8922
// when below 1); the name comes from TXT "name" or else the instance name; the platform from
// TXT "platform" or else words in the instance name; the fingerprint from TXT "fp" when that is a
// full fingerprint (anything else there is no identity). A TXT "ipv4" that is not a literal IPv4
// address is left out: an entry from the network never makes this device send DNS queries, here
// or when the report is merged into the list. system is this machine's interfaces; nowMs becomes
// LastSeen.
std::optional<model::PeerDevice> ReadMdnsEntry(const MdnsEntry& entry, std::string_view ownInstance,
                                               std::string_view ownUUID,
                                               std::span<const InterfaceSnapshot> system,
                                               int64_t nowMs);

}  // namespace lumodesk::sync
