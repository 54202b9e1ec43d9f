// Limits on what a client may send or hold, in one place, each with its reason. The server's
// defaults (ServerOptions in server.h) come from here.
#pragma once

#include <chrono>
#include <cstddef>

namespace lumodesk::http {

// Largest request head (request line and header fields) a server accepts by default, and the
// loopback UI server's: far above what a browser sends (a few KiB), small enough that 512
// clients cannot exhaust memory. The LAN-facing peer server sets kLanMaxRequestHeadBytes below.
inline constexpr std::size_t kMaxRequestHeadBytes = 1 << 20;
// Response bytes buffered before the head is sent; a body that fits gets a Content-Length.
inline constexpr std::size_t kResponseBufferBytes = 64 << 10;
// Unread request body a server reads past after a handler, to keep the connection usable.
// Beyond it the connection closes (after a lingering close, below) instead.
inline constexpr std::size_t kMaxBodyDrainBytes = 256 << 10;
// The client side reads a response head through a buffer of this size.
inline constexpr std::size_t kResponseHeadBufferBytes = 4096;

// Time a client has to send a request head: a browser sends it in one packet, so only a client
// that holds a connection without using it runs into this.
inline constexpr std::chrono::milliseconds kDefaultHeaderTimeout{10'000};
// How long a kept-alive connection may wait for its next request: longer than the UI's 2 s poll
// and the keep-alive time of common clients (Node's fetch 4 s), so that clients, not the server,
// close idle connections and no request races a close; idle connections also make room for new
// ones when the server is full, so a longer wait costs no one a slot.
inline constexpr std::chrono::milliseconds kDefaultIdleKeepAlive{30'000};
// A request body that sends no byte for this long has stopped: a phone on weak Wi-Fi pauses for
// seconds, not half a minute. A body that keeps moving, however slowly, is never cut.
inline constexpr std::chrono::milliseconds kDefaultBodyStall{30'000};
// Connections served at once, each with its own thread: enough for a browser's six per host
// many times over, few enough that threads and buffers stay small.
inline constexpr std::size_t kDefaultMaxConnections = 512;
// Connections one LAN address may hold at once on a server that faces the LAN: a browser opens
// six per host and a peer one or two, so one hostile device cannot take every slot. The loopback
// UI server has no such bound, as all its clients share 127.0.0.1.
inline constexpr std::size_t kLanMaxConnectionsPerAddress = 32;

// Largest request head on a server that faces the LAN. What peers send is a request line and a
// dozen short headers (a percent-encoded file name is the longest, under 1 KiB), a browser's head
// a few KiB with its cookies; 32 KiB is ten times that, and keeps what 512 connections can make
// the server buffer to 16 MiB instead of the 512 MiB of the general bound above.
inline constexpr std::size_t kLanMaxRequestHeadBytes = 32 << 10;

// After an answer sent before the request body was read, the server stops writing and reads and
// drops what the client still sends, so that the client reads the answer instead of a reset.
// Bounded in time and bytes: a refused 100 MB upload on loopback drains in well under a second;
// a client that goes on sending past these gets the reset.
inline constexpr std::chrono::milliseconds kLingerTime{5'000};
inline constexpr std::size_t kLingerBytes = 128 << 20;
// Connections refused with 503 while full linger the same way, but on the accept thread and for
// a short time only: the client has at most sent its request head.
inline constexpr std::chrono::milliseconds kRefusalLingerTime{1'000};
// Refused connections lingering at once; past it, a refused connection is closed at once, so that
// a flood of connections costs the accept thread no more than this many sockets.
inline constexpr std::size_t kMaxLingeringRefusals = 64;

// Shutdown cuts the connections of requests still running this long before its deadline (or at
// three quarters of it when shorter), so that handlers that notice the cut end before it returns.
inline constexpr std::chrono::milliseconds kShutdownCutLead{250};

// Freed heap the server gives back to the system when it goes quiet or after a large response:
// glibc keeps what per-thread arenas freed, so a burst of concurrent requests would otherwise
// leave the idle process tens of MB larger. Below this much free heap trimming is not worth it.
inline constexpr std::size_t kTrimSlackBytes = 4 << 20;
// A response at least this large returns freed memory at once, also while others still run.
inline constexpr std::size_t kTrimAfterResponseBytes = 4 << 20;
// Allocations from this size on get their own mapping, returned to the system when freed: large
// answers (a note listing is tens of MB of JSON) never settle in a thread's arena.
inline constexpr std::size_t kMallocMmapThreshold = 1 << 20;
// Freed memory above this much at the top of an arena goes back to the system at once. glibc's
// default slides up to 64 MB after large frees, which kept 20 MB in each of a dozen arenas after
// a burst of 100 listings.
inline constexpr std::size_t kMallocTrimThreshold = 1 << 20;

}  // namespace lumodesk::http
