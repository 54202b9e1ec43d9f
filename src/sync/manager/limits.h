// Bounds on what other devices can make the Wi-Fi Drop session hold, each with the reason for
// its size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumodesk::sync {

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

// Devices trusted by key, kept in the settings file. Only the user's own ticks add one, but a
// household or an office has tens of devices at most, and every entry is listed on the screen
// and read at every start. Trusting one more past the bound lets the one trusted longest ago go
// (it asks again).
inline constexpr std::size_t kMaxTrustedDevices = 64;

// Requests that ended unanswered, remembered for the screen to tell. Every device on the LAN can
// raise requests and walk away from them; the screen needs only the latest few.
inline constexpr std::size_t kMaxEndedRequests = 8;

// Files of one send to one of our own devices that are under way at once, once the peer has let
// the first through and when every other file is at most kLaneFileBytes: the receiver syncs each
// file to its disk before it answers, a journal commit of some milliseconds, and the commits of
// files in flight together are shared. Larger files are bound by the network instead, and go one
// at a time so that the banner follows one file. Each lane is a kept connection and a request
// thread on the receiver, well within its bound per address. The lanes ask the receiver to answer
// only if it lets this device send without asking its user, so that an approval that ends during
// such a send never holds several of their requests (nor declines the ones past its bound).
inline constexpr std::size_t kSendLanes = 8;
inline constexpr int64_t kLaneFileBytes = 16 << 20;

}  // namespace lumodesk::sync
