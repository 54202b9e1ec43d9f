// The client half: reading a response head from a connected socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/fd.h"
#include "core/result.h"
#include "http/headers.h"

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

}  // namespace lumodesk::http
