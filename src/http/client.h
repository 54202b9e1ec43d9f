// The client half: reading a response head from a connected socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/fd.h"
#include "core/result.h"
#include "http/headers.h"
#include "http/transport.h"

namespace lumodesk::http {

struct ResponseHead {
  int status = 0;
  std::string reason;
  Headers headers;
  std::optional<uint64_t> contentLength;
  bool chunked = false;
  // Body bytes that arrived with the head and were read past it.
  std::string leftover;
};

// Reads an HTTP/1.1 response's status line and headers from a connected socket through a
// 4096-byte buffer, failing when the deadline passes first.
Result<ResponseHead> ReadResponseHead(int fd, Deadline deadline);

// Reads the rest of a short answer's body after ReadResponseHead: its leftover first, then the
// socket, up to the head's Content-Length. Fails ("read response body: ...") when the answer has
// no Content-Length (chunked, or ended by the close), declares more than limit bytes, or the
// deadline passes first; on success, the connection is at the start of the next answer. The
// bytes read past the body, which a server answering one request at a time never sends, fail it
// too: what follows could not be told apart from the next answer.
Result<std::string> ReadResponseBody(int fd, const ResponseHead& head, size_t limit,
                                     Deadline deadline);

// The same two over a transport instead of the bare socket, with the same errors.
Result<ResponseHead> ReadResponseHead(Transport& transport, Deadline deadline);
Result<std::string> ReadResponseBody(Transport& transport, const ResponseHead& head, size_t limit,
                                     Deadline deadline);

}  // namespace lumodesk::http
