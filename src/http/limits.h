// Limits on what a client may send, in one place.
#pragma once

#include <cstddef>

namespace lumodesk::http {

// Largest request head (request line and header fields) the servers accept.
inline constexpr std::size_t kMaxRequestHeadBytes = 1 << 20;
// Response bytes buffered before the head is sent; a body that fits gets a Content-Length.
inline constexpr std::size_t kResponseBufferBytes = 64 << 10;
// Unread request body a server reads past after a handler, to keep the connection usable.
inline constexpr std::size_t kMaxBodyDrainBytes = 256 << 10;
// The client side reads a response head through a buffer of this size.
inline constexpr std::size_t kResponseHeadBufferBytes = 4096;

}  // namespace lumodesk::http
