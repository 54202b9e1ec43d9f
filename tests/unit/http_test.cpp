// The server over real loopback sockets: routing, keep-alive, time limits, streaming bodies,
// held requests and the stop.
#include "http/http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "http_testing.h"

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Two pipelined requests arrive in one send. The first matches /api/roots exactly and has its
// query decoded (%2F to /, + to space). The second, /api/roots/sub, has no exact route and goes to
// the fallback. Its Connection: close makes the server close, which lets ReadUntilClose return.
TEST(HttpServer, RoutesExactPathsKeepsAliveAndDecodesRequests) {
  TestServer ts;
  std::string seen;
  ts.server.Handle("/api/roots", [&](Request& r, ResponseWriter& w) {
    // The remote address is checked by prefix only, since the client's port differs on each run.
    seen = r.method + " " + r.path + " path=" + r.query.Get("path") +
           " hidden=" + r.query.Get("hidden") + " ct=" + r.headers.Get("content-type") +
           " remote=" + (r.remoteAddress.rfind("127.0.0.1:", 0) == 0 ? "ok" : r.remoteAddress);
    w.SetHeader("Content-Type", "text/plain");
    (void)w.Write("roots");
  });
  ts.server.Fallback([](Request& r, ResponseWriter& w) { Error(w, "fallback " + r.path, 404); });
  ts.Start();

  int fd = Connect(ts.port);
  SendText(fd,
           "GET /api/roots?path=%2Fhome%2Fa+b&hidden=1 HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "text/x\r\n\r\n"
           "GET /api/roots/sub HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_EQ(seen, "GET /api/roots path=/home/a b hidden=1 ct=text/x remote=ok");
  // Both answers came over the one connection, the second from the fallback.
  EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(out.find("Content-Length: 5\r\n\r\nroots"), std::string::npos);
  EXPECT_NE(out.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos);
  EXPECT_NE(out.find("fallback /api/roots/sub\n"), std::string::npos);
}

TEST(HttpServer, HeaderTimeLimitClosesSlowClientsButNotSlowBodies) {
  // With a 300 ms header limit, a head that never completes and a socket that sends nothing must
  // both be closed well inside the 5 s guard.
  TestServer ts(300ms);
  std::string body;
  ts.server.Handle("/up", [&](Request& r, ResponseWriter& w) {
    body = *r.ReadBody(1 << 20);
    (void)w.Write("ok");
  });
  ts.Start();

  int slow = Connect(ts.port);
  SendText(slow, "POST /up HTTP/1.1\r\nHost: x\r\n");  // the head never completes
  EXPECT_TRUE(ClosedWithin(slow, 5s));
  ::close(slow);

  int idle = Connect(ts.port);  // a connection that never sends is closed too
  EXPECT_TRUE(ClosedWithin(idle, 5s));
  ::close(idle);

  // Once the head is in, the body may take longer than the header limit.
  int fd = Connect(ts.port);
  SendText(fd,
           "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello");
  // 700 ms is more than twice the header limit. The body still arrives whole, so the limit stops
  // applying once the head is parsed.
  std::this_thread::sleep_for(700ms);
  SendText(fd, "world");
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_EQ(body, "helloworld");
  EXPECT_NE(out.find("\r\n\r\nok"), std::string::npos);
}

TEST(HttpServer, StreamsMultiGigabyteBodiesInConstantMemory) {
  TestServer ts;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> checksum{0};
  ts.server.Handle("/transfer", [&](Request& r, ResponseWriter& w) {
    std::vector<char> buf(1 << 16);
    uint64_t total = 0, sum = 0;
    for (;;) {
      auto n = r.Read(buf);
      ASSERT_TRUE(n) << n.error().message;
      if (*n == 0) break;
      // Samples every byte whose offset in the body is a multiple of 4096.
      for (uint64_t off = (total + 4095) / 4096 * 4096; off < total + *n; off += 4096) {
        sum += static_cast<unsigned char>(buf[off - total]);
      }
      total += *n;
    }
    received = total;
    checksum = sum;
    (void)w.Write("done");
  });
  ts.Start();
  const long rssBefore = PeakRssKiB();

  // 4.5 GiB with a Content-Length (past the 32-bit boundary), then 1 GiB chunked.
  std::string block(1 << 20, '\0');
  // A 1 MiB block has 256 positions at multiples of 4096, holding 0 through 255, with every other
  // byte zero. So blockSum is 32640. Because the block size is a multiple of 4096, sampled body
  // offsets line up with block offsets, and the expected sum is blockSum times the block count.
  for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i / 4096);
  uint64_t blockSum = 0;
  for (size_t i = 0; i < block.size(); i += 4096) blockSum += static_cast<unsigned char>(block[i]);

  for (bool chunked : {false, true}) {
    // 4.5 GiB is 4608 blocks and crosses 2^32; the chunked run is 1024 blocks.
    const uint64_t total = chunked ? (1ull << 30) : (9ull << 30) / 2;
    const uint64_t expectedSum = blockSum * (total / block.size());
    int fd = Connect(ts.port);
    SendText(fd, chunked
                     ? "POST /transfer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     : "POST /transfer HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(total) + "\r\n\r\n");
    // Hex 100000 is 1048576, the block size, so each block is sent as exactly one chunk.
    std::string chunkHead = "100000\r\n";
    for (uint64_t sent = 0; sent < total; sent += block.size()) {
      if (chunked) SendText(fd, chunkHead);
      SendText(fd, block);
      if (chunked) SendText(fd, "\r\n");
    }
    if (chunked) SendText(fd, "0\r\n\r\n");
    ::shutdown(fd, SHUT_WR);
    std::string out = ReadUntilClose(fd);
    ::close(fd);
    EXPECT_NE(out.find("done"), std::string::npos) << (chunked ? "chunked" : "sized");
    EXPECT_EQ(received.load(), total);
    EXPECT_EQ(checksum.load(), expectedSum);
  }
  // PeakRssKiB is in KiB, so the bound is 64 MiB of growth while 5.5 GiB passed through the
  // handler.
  EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024) << "the body must not be held in memory";
}

TEST(HttpServer, WaitingHandlerLearnsThatItsClientLeft) {
  TestServer ts;
  std::atomic<bool> noticed{false};
  std::atomic<bool> started{false};
  ts.server.Handle("/auth/request", [&](Request& r, ResponseWriter& w) {
    started = true;
    // Polls every 10 ms for up to 6 s. Closing the socket must make ClientGone true well before
    // then.
    for (int i = 0; i < 600 && !r.ClientGone(); ++i) std::this_thread::sleep_for(10ms);
    noticed = r.ClientGone();
  });
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "POST /auth/request HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  while (!started) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(noticed);
  ::close(fd);
  // Shutdown waits for the running handler, so noticed holds its final value when read next.
  ts.server.Shutdown(10s);  // returns once the handler has ended
  EXPECT_TRUE(noticed);
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAndCutsRequestsAtTheDeadline) {
  TestServer ts;
  std::atomic<bool> started{false}, sawGone{false};
  ts.server.Handle("/slow", [&](Request& r, ResponseWriter& w) {
    started = true;
    // Holds the request far past the deadline unless its connection is cut.
    for (int i = 0; i < 3000 && !r.ClientGone(); ++i) std::this_thread::sleep_for(10ms);
    sawGone = r.ClientGone();
  });
  ts.server.Handle("/quick", [&](Request&, ResponseWriter& w) { (void)w.Write("quick"); });
  ts.Start();

  int idle = Connect(ts.port);
  SendText(idle, "GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
  char buf[512];
  // After one answered request this connection has nothing running, so Shutdown may close it at
  // once.
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);  // answered, now idle on keep-alive
  int busy = Connect(ts.port);
  SendText(busy, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!started) std::this_thread::sleep_for(5ms);

  ts.server.Shutdown(300ms);
  EXPECT_TRUE(ClosedWithin(idle, 1s));
  EXPECT_TRUE(ClosedWithin(busy, 1s));
  EXPECT_TRUE(sawGone) << "the running request was cut when the deadline passed";
  // Connect reports -1 once the listener is closed.
  EXPECT_EQ(Connect(ts.port), -1) << "no longer accepting";
  ::close(idle);
  ::close(busy);
}

TEST(HttpServer, RequestsFinishingBeforeTheDeadlineAreAnswered) {
  TestServer ts;
  std::atomic<bool> started{false};
  ts.server.Handle("/work", [&](Request&, ResponseWriter& w) {
    started = true;
    std::this_thread::sleep_for(200ms);
    (void)w.Write("finished");
  });
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "GET /work HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!started) std::this_thread::sleep_for(5ms);
  // The 200 ms of work ends well inside the 5 s deadline, so the answer is sent, marked
  // Connection: close because the server is stopping.
  ts.server.Shutdown(5s);
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
  EXPECT_NE(out.find("finished"), std::string::npos);
}

TEST(HttpServer, ExpectContinueAndUnreadBodies) {
  TestServer ts;
  ts.server.Handle("/read",
                   [&](Request& r, ResponseWriter& w) { (void)w.Write(*r.ReadBody(100)); });
  ts.server.Handle("/ignore", [&](Request&, ResponseWriter& w) { (void)w.Write("ignored"); });
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd,
           "POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  char buf[256];
  // With Expect: 100-continue the body is held back. The test reads exactly the interim 100
  // Continue before sending any of it.
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  // An unread small body is skipped so that the next request on the connection still parses.
  SendText(fd,
           "abcPOST /ignore HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n12345"
           "GET /read HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_NE(out.find("\r\n\r\nabc"), std::string::npos);
  EXPECT_NE(out.find("ignored"), std::string::npos);
  EXPECT_EQ(out.find("HTTP/1.1 400"), std::string::npos);
  // A loose check that three responses came back, each starting with "HTTP".
  EXPECT_EQ(std::count(out.begin(), out.end(), 'H') >= 3, true);
}

// A policy that must hold on every answer (the UI's: no framing by other sites) is given once to
// the server, and reaches the answers that no handler wrote as well.
TEST(HttpServer, ServerWideHeadersReachEveryAnswerRefusalsIncluded) {
  ServerOptions options;
  // One connection in all lets the accept-loop refusal be built below. A 4096-byte head limit
  // makes the 8192-byte X-Pad field draw a 431.
  options.maxConnections = 1;
  options.maxHeaderBytes = 4096;
  options.responseHeaders.Set("X-Frame-Options", "DENY");
  TestServer ts(options);
  std::atomic<bool> holding{false}, release{false};
  ts.server.Handle("/ok", [](Request&, ResponseWriter& w) { (void)w.Write("ok"); });
  ts.server.Handle("/throws", [](Request&, ResponseWriter&) { throw std::runtime_error("boom"); });
  ts.server.Handle("/own", [](Request&, ResponseWriter& w) {
    w.SetHeader("X-Frame-Options", "SAMEORIGIN");
    (void)w.Write("own");
  });
  ts.server.Handle("/hold", [&](Request& r, ResponseWriter& w) {
    holding = true;
    while (!release && !r.StopToken().stop_requested()) std::this_thread::sleep_for(5ms);
    (void)w.Write("held");
  });
  ts.Start();

  const std::string close = "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
    const char* frameOptions;
  };
  const Case cases[] = {
      {"a route", "GET /ok HTTP/1.1\r\nHost: x\r\n" + close, "200 OK", "DENY"},
      {"a handler that throws", "GET /throws HTTP/1.1\r\nHost: x\r\n" + close,
       "500 Internal Server Error", "DENY"},
      {"no route", "GET /none HTTP/1.1\r\nHost: x\r\n" + close, "404 Not Found", "DENY"},
      {"a handler's own value", "GET /own HTTP/1.1\r\nHost: x\r\n" + close, "200 OK", "SAMEORIGIN"},
      {"a head without a host", "GET /ok HTTP/1.1\r\n" + close, "400 Bad Request", "DENY"},
      {"a head over the limit",
       "GET /ok HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(8192, 'a') + "\r\n" + close,
       "431 Request Header Fields Too Large", "DENY"},
  };
  // Counts every occurrence, so a server-wide value added beside a handler's own value would show
  // up as two.
  auto fieldCount = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("X-Frame-Options:"); at != std::string::npos;
         at = out.find("X-Frame-Options:", at + 1))
      ++n;
    return n;
  };
  // Each case runs on a fresh connection that closes after its answer, so the single slot is free
  // again before the next case.
  for (const auto& c : cases) {
    int fd = Connect(ts.port);
    SendText(fd, c.request);
    std::string out = ReadUntilClose(fd);
    ::close(fd);
    EXPECT_TRUE(out.starts_with(std::string("HTTP/1.1 ") + c.status + "\r\n")) << c.name << out;
    EXPECT_NE(out.find(std::string("\r\nX-Frame-Options: ") + c.frameOptions + "\r\n"),
              std::string::npos)
        << c.name << out;
    EXPECT_EQ(fieldCount(out), 1u) << c.name << out;
  }

  // The one slot taken by a running request: the refusal comes from the accept loop.
  int busy = Connect(ts.port);
  SendText(busy, "GET /hold HTTP/1.1\r\nHost: x\r\n" + close);
  // Allows up to 2000 polls of 5 ms, 10 s in all, for the held request to start and take the only
  // slot.
  for (int i = 0; i < 2000 && !holding; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(holding);
  int refused = Connect(ts.port);
  SendText(refused, "GET /ok HTTP/1.1\r\nHost: x\r\n" + close);
  std::string out = ReadUntilClose(refused);
  ::close(refused);
  // Released only after the refusal was read, so the slot stayed taken while the 503 was produced.
  release = true;
  EXPECT_NE(ReadUntilClose(busy).find("held"), std::string::npos);
  ::close(busy);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << out;
  EXPECT_NE(out.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumodesk::http
