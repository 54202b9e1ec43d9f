// The client half: reading a response head from a connected socket.
#include "http/client.h"

#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/fd_stream.h"
#include "http/limits.h"

namespace lumodesk::http {

namespace bhttp = boost::beast::http;

Result<ResponseHead> ReadResponseHead(int fd, Deadline deadline) {
  detail::FdStream stream(fd);
  stream.SetDeadline(deadline);
  boost::beast::flat_static_buffer<kResponseHeadBufferBytes> buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  parser.header_limit(kResponseHeadBufferBytes);
  boost::system::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (ec) {
    if (ec == boost::beast::error::timeout) return Fail("read response: i/o timeout");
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
  if (auto len = parser.content_length()) head.contentLength = *len;
  head.chunked = parser.chunked();
  auto data = buffer.data();
  head.leftover.assign(static_cast<const char*>(data.data()), data.size());
  return head;
}

}  // namespace lumodesk::http
