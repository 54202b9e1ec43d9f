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
//
// Keys. A report may carry the fingerprint of the device's key (beacon "fp=", TXT "fp"). Names and
// addresses can be claimed by anyone on the LAN, a key only by its holder (once connections are
// checked against it), so a key decides who is who:
//   - a report with a key merges into the entry of that key wherever it comes from (a device that
//     moved); with no such entry, it gives its key to a keyless entry at its address (a device
//     first heard by a keyless road, such as its registration), and else is a new entry. It never
//     merges into an entry by name alone, nor into an entry of another key;
//   - a report without a key that reaches a keyed entry by its address only refreshes it (our
//     devices register without their key); one that only shares a keyed entry's name and platform
//     goes to a keyless entry at its address or becomes a new entry, marked unverified. It never
//     changes a keyed entry's address, name or ID;
//   - reports without a key that meet only keyless entries merge exactly as they always did.
// An entry whose name and platform a device with another key held first is unverified; so is a
// keyless entry under a name that a key held earlier in the run (the caller's KnownIdentity list).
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

// A device seen with a key during this run, and the name it last went by; the caller remembers
// them in the order first seen, so that a name stays its key's after the entry left the list.
struct KnownIdentity {
  std::string fingerprint;
  std::string name;
};

// Whether two device names are the same without regard to case (in every script).
bool SamePeerName(std::string_view a, std::string_view b);

// The list with the report merged in. Among keyless entries and reports: into the first entry
// that has the report's ID, its address and port, its address as Host, or (for a report with a
// real name) its platform and its name in any case; else appended. Keys change this as the header
// says. A report whose Host is no usable LAN address, or is one of this machine's, leaves the
// list as it was; so does a keyed report at the address and port of an entry with another key
// (the ID is taken). A merged entry keeps its place and its IsTrusted. A report's Fingerprint
// that is not a full fingerprint counts as none. system and resolve are this machine's interfaces
// and resolver; nowMs is the wall-clock time, in milliseconds since the Unix epoch, that becomes
// the entry's LastSeen; known are the keys seen this run, first seen first.
std::vector<model::PeerDevice> MergePeerIntoList(std::vector<model::PeerDevice> list,
                                                 const model::PeerDevice& peer,
                                                 std::span<const InterfaceSnapshot> system,
                                                 const HostResolver& resolve, int64_t nowMs,
                                                 std::span<const KnownIdentity> known = {});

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
// Unverified entries go before all others, since anyone can make up any number of them; an entry
// for which pinned is true (one the user asked for) goes only when no other is left, and the last
// entry (the one a merge just appended) never. The others keep their order.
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
