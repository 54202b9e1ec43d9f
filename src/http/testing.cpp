/*
 * Builds requests and records responses so that handlers can be tested in memory. MakeRequest
 * splits the target as the server would and gives a body reader over the body; Recorder's writer
 * sends every byte into raw, and Done, called after the handler has written, parses raw into
 * status, headers and body.
 */
#include "http/testing.h"

#include <algorithm>

#include "core/text.h"

namespace lumodesk::http {

Request MakeRequest(std::string method, std::string target, std::string body, Headers headers) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  size_t q = r.target.find('?');
  // Without a '?', substr(0, npos) takes the whole target and rawQuery stays empty.
  r.path = PathUnescape(std::string_view(r.target).substr(0, q));
  if (q != std::string::npos) r.rawQuery = r.target.substr(q + 1);
  r.query = Query(r.rawQuery);
  r.headers = std::move(headers);
  r.remoteAddress = "127.0.0.1:50000";
  r.localAddress = "127.0.0.1:8924";
  r.contentLength = body.size();
  // The body and its offset sit in one shared pair, so every copy of bodyReader moves the same
  // offset: a 10-byte body read through a 4-byte buffer gives 4, 4, 2, then 0.
  auto shared = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
  r.bodyReader = [shared](std::span<char> buf) -> Result<size_t> {
    auto& [data, off] = *shared;
    size_t n = std::min(buf.size(), data.size() - off);
    std::copy_n(data.data() + off, n, buf.data());
    off += n;
    return n;
  };
  return r;
}

Recorder::Recorder(bool headRequest) {
  // The sink captures this, so a Recorder must stay where it was built while its writer is in use.
  writer = std::make_unique<ResponseWriter>(
      [this](std::string_view bytes) -> Status {
        raw.append(bytes);
        return {};
      },
      headRequest);
}

void Recorder::Done() {
  (void)writer->Finish();
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return;
  std::string_view head(raw.data(), end);
  size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11; a shorter status line leaves status as
  // it was.
  if (statusLine.size() >= 12) status = ParseDecimal<int>(statusLine.substr(9, 3)).value_or(0);
  headers = Headers();
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.Add(std::string(line.substr(0, colon)),
                  std::string(TrimSpace(line.substr(colon + 1))));
    }
  }
  std::string_view rest(raw.data() + end + 4, raw.size() - end - 4);
  body.clear();
  // Each chunk is a hex size line, the data and CRLF: "5\r\nhello\r\n0\r\n\r\n" appends "hello",
  // drops 3+5+2 bytes, then stops at the zero size.
  if (EqualsIgnoreCase(headers.Get("Transfer-Encoding"), "chunked")) {
    while (!rest.empty()) {
      size_t nl = rest.find("\r\n");
      size_t n = std::stoul(std::string(rest.substr(0, nl)), nullptr, 16);
      if (n == 0) break;
      body.append(rest.substr(nl + 2, n));
      rest.remove_prefix(nl + 2 + n + 2);
    }
  } else {
    body.assign(rest);
  }
}

}  // namespace lumodesk::http
