// The peer list: one entry per device, however many roads report it (beacons, mDNS, its own
// registration, a browser on the Web Drop page, a manual add). Pure functions over their inputs;
// the sync manager holds the list and applies MergePeerIntoList under its lock.
//
// Invariants of every list that MergePeerIntoList returns, given one that already held them:
// each entry has a Host that is a valid LAN IPv4 address and none of this machine's, IsOnline
// true, PlatformLabel the label of its Platform, and CandidateHosts without repeats, own
// addresses or unusable texts. Entries keep their places; new ones are appended.
//
// Identities (ID): "address:port" for app and manual peers, "address:web" for browser clients.
// A name beginning with "Device (" is a placeholder (a manual add names its peer so): it never
// identifies a peer and never replaces a real name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

inline constexpr std::string_view kPlaceholderNamePrefix = "Device (";
inline constexpr std::string_view kWebClientIdSuffix = ":web";

// The name without one leading "Android-", "Mac-", "Win-" and "Linux-" each (tested once, in that
// order, case-sensitive), trimmed; the name as given when nothing would be left. Control and
// bidirectional characters become "_" (ReplaceControlChars) either way.
std::string NormalizePeerName(std::string_view name);

// The clean IPv4 form of each host text, in order of first occurrence, without empty results,
// repeats and members of own (GetAllLocalIPAddresses). Host names are resolved with resolve.
std::vector<std::string> dedupeValidHosts(std::span<const std::string> hosts,
                                          const std::set<std::string>& own,
                                          const HostResolver& resolve);

// The report with its Host and CandidateHosts in clean IPv4 form, names resolved with resolve
// (a host text with none becomes empty; candidates with none are dropped). Merging the result
// gives the same list as merging the report, and asks no resolver: a resolver can take seconds,
// and the merge runs under the peer list's lock.
model::PeerDevice ResolvePeerReport(model::PeerDevice peer, const HostResolver& resolve);

// The list with the report merged in: into the first entry that has the report's ID, its
// address and port, its address as Host, or (for a report with a real name) its platform and its
// name in any case; else appended. A report whose Host is no usable LAN address, or is one of
// this machine's, leaves the list as it was. A merged entry keeps its place and its IsTrusted.
// system and resolve are this machine's interfaces and resolver; nowMs is the wall-clock time,
// in milliseconds since the Unix epoch, that becomes the entry's LastSeen.
std::vector<model::PeerDevice> MergePeerIntoList(const std::vector<model::PeerDevice>& list,
                                                 const model::PeerDevice& peer,
                                                 std::span<const InterfaceSnapshot> system,
                                                 const HostResolver& resolve, int64_t nowMs);

// How many entries the list keeps (the manager's: kMaxPeers, kMaxBrowserPeers).
struct PeerListBounds {
  size_t maxPeers;
  size_t maxBrowserPeers;  // entries whose ID ends in ":web"
};

// Whether test holds for any address an entry was seen at: its host or one of its candidates.
template <typename Test>
bool AnyPeerAddress(const model::PeerDevice& peer, Test&& test) {
  return test(peer.host) ||
         std::any_of(peer.candidateHosts.begin(), peer.candidateHosts.end(), test);
}

// Drops entries until the list keeps both bounds: each time the least recently seen (smallest
// LastSeen; the earlier on a tie) among browser peers while they are too many, then among all.
// An entry for which pinned is true (one the user asked for) goes only when no other is left,
// and the last entry (the one a merge just appended) never. The others keep their order.
void EvictLeastRecentlySeen(std::vector<model::PeerDevice>& list, const PeerListBounds& bounds,
                            const std::function<bool(const model::PeerDevice&)>& pinned);

// The report a manual add merges: host H (the clean IPv4 of hostText, else hostText trimmed),
// port (8922 when below 1), ID "H:port", Name "Device (H)", Platform UNKNOWN with label "Device",
// IsOnline true, CandidateHosts [H], LastSeen 0. Host is empty when the text holds nothing, and
// then nothing is to be added or registered. The merge drops a host that does not clean into a
// LAN address; the registration is still tried with Host and Port.
model::PeerDevice ManualPeerReport(std::string_view hostText, int port,
                                   const HostResolver& resolve);

}  // namespace lumodesk::sync
