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

// A chunked body that breaks its framing is the client's error, answered 400 by the server
// whatever the handler made of the failed read, unless the handler answered a client error of
// its own. Either way the connection ends: what follows cannot be trusted to be a request.
TEST(HttpFraming, AMalformedChunkedBodyIsAnswered400) {
  TestServer ts;
  // The ways handlers meet the failed read: one takes it for an empty body, one answers 500,
  // one answers its own 400, one never reads the body.
  ts.server.Handle("/lenient", [](Request& r, ResponseWriter& w) {
    auto body = r.ReadBody(1 << 20);
    (void)w.Write("body=" + body.value_or(""));
  });
  ts.server.Handle("/strict", [](Request& r, ResponseWriter& w) {
    auto body = r.ReadBody(1 << 20);
    if (!body) return Error(w, "internal error: " + body.error().message, 500);
    (void)w.Write("body=" + *body);
  });
  ts.server.Handle("/own", [](Request& r, ResponseWriter& w) {
    auto body = r.ReadBody(1 << 20);
    if (!body) return Error(w, "Transfer interrupted", 400);
    (void)w.Write("body=" + *body);
  });
  ts.server.Handle("/ignores", [](Request&, ResponseWriter& w) { (void)w.Write("ignored"); });
  ts.Start();

  const std::string layer = "400 Bad Request: malformed chunked body\n";
  const struct {
    std::string path, body;  // the answer's status is 400 with this body
  } handlers[] = {{"/lenient", layer},
                  {"/strict", layer},
                  {"/ignores", layer},
                  {"/own", "Transfer interrupted\n"}};
  const struct {
    const char* what;
    std::string body;
  } bodies[] = {
      {"a size that is no hex number", "zz\r\nhello\r\n0\r\n\r\n"},
      {"data without its line end", "5\r\nhelloXX0\r\n\r\n"},
      {"a size past 64 bits", "fffffffffffffffffffff\r\nhello\r\n0\r\n\r\n"},
      {"a negative size", "-5\r\nhello\r\n0\r\n\r\n"},
      {"a trailer that is no field", "5\r\nhello\r\n0\r\nno colon\r\n\r\n"},
  };
  for (const auto& h : handlers) {
    for (const auto& b : bodies) {
      SCOPED_TRACE(h.path + ", " + b.what);
      int fd = Connect(ts.port);
      SendText(fd, "POST " + h.path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       b.body + "GET /ignores HTTP/1.1\r\nHost: x\r\n\r\n");
      std::string out = ReadUntilClose(fd);
      ::close(fd);
      EXPECT_TRUE(out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << out;
      EXPECT_TRUE(out.ends_with("\r\n\r\n" + h.body)) << out;
      EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
      EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << out;
    }
  }
  // For contrast, a body that keeps the rules.
  int fd = Connect(ts.port);
  SendText(fd,
           "POST /lenient HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
           "Connection: close\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n");
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
  EXPECT_TRUE(out.ends_with("body=hello")) << out;
}

}  // namespace
}  // namespace lumodesk::http
