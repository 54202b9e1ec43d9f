// Small socket helpers of the server side. Internal to the HTTP layer.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net_address.h"  // SockAddrIp, PeerAddressOf ... for the server
#include "core/result.h"
#include "http/headers.h"

namespace lumodesk::http::detail {

// Sends length bytes of the open file from offset with sendfile(2) to a blocking socket; with
// SO_SNDTIMEO set, fails ("write: i/o timeout") when no byte could be sent for that long. A file
// that ends early fails ("read: file shrank while being sent").
Status SendFileRange(int sock, int file, uint64_t offset, uint64_t length);
// Whether the client closed its side (or reset the connection); does not wait.
bool PeerClosed(int fd);

// A complete short plain-text answer that closes the connection ("HTTP/1.1 503 Service
// Unavailable ..."), for refusals made before a handler runs; extra are the server's own fields
// for every answer (ServerOptions::responseHeaders).
std::string RefusalResponse(int status, std::string_view text, const Headers& extra);

// Closes a connection whose client may still be sending (a body the server did not read), so
// that the client reads the answer already sent instead of a reset: stops writing, then reads
// and drops what arrives until the client closes, for at most the given time and bytes.
void LingeringClose(int fd, std::chrono::milliseconds time, size_t bytes);

}  // namespace lumodesk::http::detail
