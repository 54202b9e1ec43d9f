// Which request heads must be refused before a handler sees them (RFC 9112): those whose body
// length could be read two ways, the way a request is smuggled past another server, and those
// that name their host more than once. Pure; internal to the HTTP layer.
#pragma once

#include <optional>
#include <string>

#include "http/headers.h"

namespace lumodesk::http::detail {

struct Refusal {
  int status;        // 400, or 501 for a transfer coding this server does not implement
  std::string text;  // the short plain text of the answer
};

// The refusal for a request head of the given version (10 or 11) with these fields, or nullopt.
// The server answers a refusal and closes the connection: the bytes after the head cannot be
// trusted to be a body or a next request.
std::optional<Refusal> CheckRequestHead(unsigned version, const Headers& headers);

}  // namespace lumodesk::http::detail
