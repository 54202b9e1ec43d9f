#include "http/framing.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace lumodesk::http::detail {

namespace {

// uri-host [":" port]: reg-name, IPv4 or a bracketed IP literal. No white space, "/", "?", "#"
// or "@": those would let a host name smuggle a path or credentials into what is built from it.
bool ValidHost(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=%:[]").find(c) != std::string_view::npos;
  });
}

// The transfer codings of every Transfer-Encoding field, in order, lower-cased.
std::vector<std::string> Codings(const Headers& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers.fields()) {
    if (!EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view item = TrimSpace(rest.substr(0, comma));
      if (!item.empty()) out.push_back(ToLowerAscii(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

std::optional<Refusal> CheckRequestHead(unsigned version, const Headers& headers) {
  const size_t hosts = headers.Count("Host");
  if (hosts > 1) return Refusal{400, "400 Bad Request: more than one Host header"};
  if (hosts == 0 && version >= 11) return Refusal{400, "400 Bad Request: missing Host header"};
  if (hosts == 1 && !ValidHost(headers.Get("Host")))
    return Refusal{400, "400 Bad Request: malformed Host header"};

  if (!headers.Has("Transfer-Encoding")) return std::nullopt;
  // Every case below would otherwise leave the body's end to a guess, and the bytes after the
  // head could be served as a second request.
  if (version < 11)
    return Refusal{400, "400 Bad Request: Transfer-Encoding in an HTTP/1.0 request"};
  if (headers.Has("Content-Length"))
    return Refusal{400, "400 Bad Request: both Transfer-Encoding and Content-Length"};
  std::vector<std::string> codings = Codings(headers);
  if (codings.empty() || codings.back() != "chunked")
    return Refusal{400, "400 Bad Request: chunked is not the final transfer coding"};
  if (std::count(codings.begin(), codings.end(), "chunked") > 1)
    return Refusal{400, "400 Bad Request: chunked applied more than once"};
  for (const auto& c : codings) {
    if (c != "chunked") return Refusal{501, "501 Not Implemented: unsupported transfer coding"};
  }
  return std::nullopt;
}

}  // namespace lumodesk::http::detail
