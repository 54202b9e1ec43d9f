// Bounds on what other devices on the LAN can make discovery hold or do, in one place, each with
// the reason for its size. Anyone on the network can send datagrams and announce service
// instances, and a source address in a datagram proves nothing, so every bound here holds whatever
// the senders claim.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::sync {

// UDP beacons (udp_discovery.h).

// Largest beacon datagram read. Beacons are one short line (seven fields, a device name and a
// UUID): about a hundred bytes. A longer datagram is dropped whole rather than cut, since a cut
// one has lost the trailing address and UUID that the identity checks read. Our own beacons
// shorten the device name to stay within it.
inline constexpr std::size_t kMaxBeaconBytes = 2048;
// Fields after the seventh ("key=value" extensions) that a receiver splits and reads. We send one
// ("fp="); a few more leave room for later keys, and a datagram of thousands of "|" costs no more
// than this many.
inline constexpr std::size_t kMaxBeaconExtensionFields = 8;

// Direct replies waiting to be sent. One announcement burst of a peer reaches us on up to about
// six routes (per-interface and directed broadcasts), so 256 covers a burst from some forty peers
// arriving at once; a reply is one datagram, sent in microseconds. Beyond that it is a flood, and
// what does not fit is dropped: the peer hears us on our own next announcement anyway.
inline constexpr std::size_t kMaxQueuedReplies = 256;
// Threads that send direct replies: one, since a reply never blocks for long.
inline constexpr int kReplyWorkers = 1;

// Registrations with peers waiting to run. A registration is an HTTP request that may take
// seconds against a silent host, and a normal LAN asks for one per peer per interval, so a
// handful of peers never come near 32. Dropped ones are not recorded as done, so the next
// announcement from that address asks again.
inline constexpr std::size_t kMaxQueuedRegistrations = 32;
// Threads that run registrations: two, so that one silent host does not hold up the others.
inline constexpr int kRegistrationWorkers = 2;

// This device registers with one peer address at most once per interval.
inline constexpr std::chrono::milliseconds kRegisterInterval{8000};
// The map of last registrations forgets entries older than kRegisterInterval once it holds more
// than this many addresses (a real LAN has far fewer peers; only spoofed sources get here)...
inline constexpr std::size_t kRegisterMemoryPruneAbove = 4096;
// ...and refuses new addresses while it still holds this many within the interval, so a flood
// of spoofed addresses costs at most about a megabyte.
inline constexpr std::size_t kRegisterMemoryMax = 16384;
// A sweep of a large memory looks at every entry, so it runs at most once per this pause: a
// flood pays for one sweep a second, not one per address.
inline constexpr std::chrono::milliseconds kRegisterMemorySweepPause{1000};

// Interval between announcement bursts.
inline constexpr std::chrono::milliseconds kAnnounceInterval{2500};
// Longest single wait of the listener for a datagram before it looks at the stop signal again.
inline constexpr std::chrono::milliseconds kBeaconReadDeadline{1000};
// Pause after a read error other than a time-out, so a failing socket does not spin.
inline constexpr std::chrono::milliseconds kBeaconReadErrorPause{100};

// mDNS (mdns.h). A browse reports every instance the responder has heard of.

// Found entries waiting for the consumer of one browse pass. Reading an entry is quick (a peer
// merge), so a real LAN never fills it; when a flood does, the entry is dropped rather than
// stalling the responder's thread, and the next pass reports the instance again.
inline constexpr std::size_t kMdnsEntryQueue = 16;
// Resolutions (instance name to port, TXT and address) outstanding at once. Each is an object
// in the responder daemon as well as here; a silent instance holds one until the responder
// gives up (about 5 s). Instances beyond this wait for a later pass.
inline constexpr std::size_t kMdnsResolvesInFlight = 32;
// Resolutions started in one pass. A LAN has a handful of devices, each seen once per interface
// and protocol; a flood of instance names costs at most this many per pass.
inline constexpr std::size_t kMdnsResolvesPerPass = 256;
// TXT strings read from one entry, and the length of one: the wire format caps a string at
// 255 bytes, and the five keys we read fit many times over in 32 strings.
inline constexpr std::size_t kMdnsMaxTxtStrings = 32;
inline constexpr std::size_t kMdnsMaxTxtStringBytes = 255;
// Alternative names tried when another device holds our instance name. Each collision needs a
// device that answers for the name we chose; past this many we stay unregistered until the
// next start rather than follow a responder that claims every name.
inline constexpr int kMdnsMaxNameCollisions = 10;

// Pacing of browsing: passes of 15 s with 3 s pauses; a failed browser is retried after 5 s.
inline constexpr std::chrono::milliseconds kMdnsBrowsePass{15000};
inline constexpr std::chrono::milliseconds kMdnsBrowsePause{3000};
inline constexpr std::chrono::milliseconds kMdnsBrowserRetry{5000};
// A new connection after the daemon went away, made after this pause: a daemon that drops every
// client at once costs one connection per pause.
inline constexpr std::chrono::milliseconds kMdnsReconnectDelay{1000};

}  // namespace lumodesk::sync
