// The client half: reading a response head from a connected socket, and writing with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http/headers.h"

namespace lumodesk::http {

using Deadline = std::chrono::steady_clock::time_point;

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

// Writes all bytes to a socket before the deadline.
Status WriteAll(int fd, std::string_view bytes, Deadline deadline);

}  // namespace lumodesk::http
