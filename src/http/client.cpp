// The client half: reading a response head from a connected socket.
#include "http/client.h"

#include <algorithm>
#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/fd_stream.h"
#include "http/limits.h"

namespace lumodesk::http {

namespace bhttp = boost::beast::http;

namespace {

// Reads only the status line and header fields. Body bytes that arrived in the same reads are kept
// in leftover, because the buffer is gone when this returns and the body reader must start from
// them.
Result<ResponseHead> readHead(detail::FdStream& stream, Deadline deadline) {
  stream.SetDeadline(deadline);
  boost::beast::flat_static_buffer<kResponseHeadBufferBytes> buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  // The parser's header limit equals the buffer size, so a head too large for the buffer fails
  // instead of overflowing it.
  parser.header_limit(kResponseHeadBufferBytes);
  boost::system::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (ec) {
    if (ec == boost::beast::error::timeout) return Fail("read response: i/o timeout");
    // A connection closed before the head ended gets the same message, whether the socket or the
    // parser noticed it.
    if (ec == boost::asio::error::eof || ec == bhttp::error::end_of_stream)
      return Fail("read response: unexpected EOF");
    return Fail("read response: " + ec.message());
  }
  const auto& msg = parser.get();
  ResponseHead head;
  head.status = static_cast<int>(msg.result_int());
  head.reason = std::string(msg.reason());
  for (const auto& field : msg)
    head.headers.Add(std::string(field.name_string()), std::string(field.value()));
  // contentLength stays empty when the response declares no length.
  if (auto len = parser.content_length()) head.contentLength = *len;
  head.chunked = parser.chunked();
  auto data = buffer.data();
  head.leftover.assign(static_cast<const char*>(data.data()), data.size());
  return head;
}

Result<std::string> readBody(detail::FdStream& stream, const ResponseHead& head, size_t limit,
                             Deadline deadline) {
  // Only bodies with a declared length are read. The length is checked against limit before any
  // reading, so an oversized reply is refused unread.
  if (head.chunked || !head.contentLength) return Fail("read response body: no length");
  if (*head.contentLength > limit) return Fail("read response body: too long");
  const size_t length = static_cast<size_t>(*head.contentLength);
  if (head.leftover.size() > length) return Fail("read response body: more than declared");
  std::string body = head.leftover;
  stream.SetDeadline(deadline);
  char buf[4096];
  // Each read asks for no more than the bytes still missing, so nothing after the body is taken
  // from the stream. For example, a length of 10000 with 1000 leftover asks for 4096, 4096, then
  // 808 when every read fills its request.
  while (body.size() < length) {
    boost::system::error_code ec;
    const size_t want = std::min(sizeof buf, length - body.size());
    const size_t n = stream.read_some(boost::asio::buffer(buf, want), ec);
    if (ec == boost::beast::error::timeout) return Fail("read response body: i/o timeout");
    if (ec == boost::asio::error::eof) return Fail("read response body: unexpected EOF");
    if (ec) return Fail("read response body: " + ec.message());
    body.append(buf, n);
  }
  return body;
}

}  // namespace

// Each call wraps fd in a fresh stream, so nothing buffered survives between calls except
// head.leftover.
Result<ResponseHead> ReadResponseHead(int fd, Deadline deadline) {
  detail::FdStream stream(fd);
  return readHead(stream, deadline);
}

Result<std::string> ReadResponseBody(int fd, const ResponseHead& head, size_t limit,
                                     Deadline deadline) {
  detail::FdStream stream(fd);
  return readBody(stream, head, limit, deadline);
}

// Works the same as the fd overload, reading through the transport instead.
Result<ResponseHead> ReadResponseHead(Transport& transport, Deadline deadline) {
  detail::FdStream stream(transport);
  return readHead(stream, deadline);
}

Result<std::string> ReadResponseBody(Transport& transport, const ResponseHead& head, size_t limit,
                                     Deadline deadline) {
  detail::FdStream stream(transport);
  return readBody(stream, head, limit, deadline);
}

}  // namespace lumodesk::http
