// Bounds on what other devices can make the mDNS discovery hold or do, each with its reason.
// Service instances come from anyone on the LAN, and a browse reports every instance the
// responder has heard of, so these hold whatever the network announces.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::sync {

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
