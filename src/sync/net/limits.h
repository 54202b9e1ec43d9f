// Bounds on what other devices on the LAN can make Wi-Fi Drop hold or do, in one place, each with
// the reason for its size. Anyone on the network can send datagrams, and a source address in a
// datagram proves nothing, so every bound here holds whatever the senders claim.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::sync {

// Largest beacon datagram read. Beacons are one short line (seven fields, a device name and a
// UUID): about a hundred bytes. A longer datagram is dropped whole rather than cut, since a cut
// one has lost the trailing address and UUID that the identity checks read. Our own beacons
// shorten the device name to stay within it.
inline constexpr std::size_t kMaxBeaconBytes = 2048;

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
// How long the listener reuses one picture of this machine's interfaces for the own-address
// check and the choice of a peer's best address. Enumerating them for every datagram would make
// each spoofed datagram cost a kernel round trip; a changed address is seen within this time,
// and our own beacons are recognised by their UUID meanwhile.
inline constexpr std::chrono::milliseconds kInterfaceViewMaxAge{1000};

// Authorization requests held at once for one sender host (the connection's own address, which
// consent is keyed by). A device asks once per file and sends its files one after another, so it
// waits on one request at a time; a few more leave room for several senders behind one address.
// A request over the bound is declined at once ("DECLINED"), without a prompt: one host can
// neither bury the user in prompts nor hold threads for a minute each.
inline constexpr std::size_t kMaxHeldAuthPerHost = 4;
// Authorization requests held at once from all hosts together. Each holds a connection and its
// thread for up to a minute while the user, who sees only the newest, decides; 64 leaves almost
// all of the peer server's connections to uploads and browsers.
inline constexpr std::size_t kMaxHeldAuthTotal = 64;

// Peers listed at once. A home or office LAN shows a few dozen devices at most, but every
// beacon, registration and browser request may name a new address, so spoofed datagrams could
// otherwise grow the list, every snapshot the UI polls and the cost of each merge without end.
// Past the bound the least recently seen entry goes: a device that is really there is heard
// again within one announcement interval and comes back.
inline constexpr std::size_t kMaxPeers = 256;
// Browser peers (Web Drop clients, "<ip>:web") among them: one per phone or laptop that opened
// the portal, so far fewer than devices with the program. Bounded apart from the rest so that
// requests from many addresses to the portal cannot push the devices with the program out.
inline constexpr std::size_t kMaxBrowserPeers = 64;

}  // namespace lumodesk::sync
