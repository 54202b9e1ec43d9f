// Request heads that must be refused (RFC 9112): an ambiguous body length is how a second,
// smuggled request hides in the first one's body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "http/http.h"
#include "http_testing.h"

namespace lumodesk::http {
namespace {

using namespace test;

TEST(HttpFraming, RefusesAmbiguousFramingAndHostsAndClosesTheConnection) {
  TestServer ts;
  std::atomic<int> smuggled{0};
  ts.server.Handle("/smuggled", [&](Request&, ResponseWriter& w) {
    ++smuggled;
    (void)w.Write("smuggled");
  });
  ts.server.Handle("/up", [&](Request& r, ResponseWriter& w) {
    auto body = r.ReadBody(1 << 20);
    (void)w.Write(body ? "body=" + *body : "error");
  });
  ts.Start();

  // Each refused request is followed by bytes that would be served as a second request if the
  // first one's body were taken to be empty (or shorter than sent).
  const std::string next = "GET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;  // up to the blank line
    std::string body;
    int status;  // 200 for heads that are fine
  };
  const Case cases[] = {
      {"unknown coding", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", next,
       400},
      {"chunked not last", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n",
       next, 400},
      {"coding not implemented",
       "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n", chunkedBody, 501},
      {"chunked twice in a list",
       "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n", chunkedBody, 400},
      {"chunked twice in two fields",
       "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: chunked\r\n",
       chunkedBody, 400},
      {"empty coding", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n", next, 400},
      {"unknown coding and a length",
       "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n",
       "abc" + next, 400},
      {"length and chunked",
       "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n",
       chunkedBody, 400},
      {"coding in HTTP/1.0", "POST /up HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", chunkedBody,
       400},
      {"lengths that disagree in a list",
       "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 5\r\n", "abc" + next, 400},
      {"lengths that disagree in two fields",
       "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 5\r\n", "abc" + next,
       400},
      {"signed length", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: +3\r\n", "abc" + next,
       400},
      {"two hosts", "POST /up HTTP/1.1\r\nHost: x\r\nHost: y\r\nContent-Length: 0\r\n", next, 400},
      {"no host in HTTP/1.1", "POST /up HTTP/1.1\r\nContent-Length: 0\r\n", next, 400},
      {"malformed host", "POST /up HTTP/1.1\r\nHost: x/y\r\nContent-Length: 0\r\n", next, 400},
      {"space before the colon", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length : 3\r\n",
       "abc" + next, 400},
      // Allowed, for contrast.
      {"chunked", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n", chunkedBody,
       200},
      {"lengths that agree", "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n", "hello",
       200},
      {"no host in HTTP/1.0", "POST /up HTTP/1.0\r\nContent-Length: 5\r\n", "hello", 200},
      {"host with a port", "POST /up HTTP/1.1\r\nHost: [::1]:8924\r\nContent-Length: 5\r\n",
       "hello", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Connect(ts.port);
    // Refused requests are not asked to close: the server must close by itself.
    SendText(fd, c.head + (c.status == 200 ? "Connection: close\r\n\r\n" : "\r\n") + c.body);
    std::string out = ReadUntilClose(fd);
    ::close(fd);
    EXPECT_EQ(out.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << out;
    if (c.status == 200) {
      EXPECT_NE(out.find("body=hello"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("smuggled"), std::string::npos) << out;
  }
  EXPECT_EQ(smuggled.load(), 0);
}

}  // namespace
}  // namespace lumodesk::http
