#include "http/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendText(int fd, std::string_view s) {
  ASSERT_TRUE(WriteAll(fd, s, std::chrono::steady_clock::now() + 10s));
}

// Everything the server sends until it closes the connection (or 10 s pass, as a guard
// against a hanging test).
std::string ReadUntilClose(int fd) {
  std::string out;
  char buf[65536];
  auto guard = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < guard) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool ClosedWithin(int fd, std::chrono::milliseconds guard) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(guard.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct TestServer {
  Server server;
  uint16_t port = 0;
  explicit TestServer(std::chrono::milliseconds headerTimeout = 10s)
      : server(Options(headerTimeout, 512)) {}
  static ServerOptions Options(std::chrono::milliseconds headerTimeout, size_t maxConnections) {
    ServerOptions options;
    options.headerTimeout = headerTimeout;
    options.maxConnections = maxConnections;
    return options;
  }
  void Start() {
    auto ep = server.Listen("127.0.0.1:0");
    ASSERT_TRUE(ep) << ep.error().message;
    port = ep->port;
    server.Serve();
  }
};

TEST(HttpServer, RoutesExactPathsKeepsAliveAndDecodesRequests) {
  TestServer ts;
  std::string seen;
  ts.server.Handle("/api/roots", [&](Request& r, ResponseWriter& w) {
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
  for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i / 4096);
  uint64_t blockSum = 0;
  for (size_t i = 0; i < block.size(); i += 4096) blockSum += static_cast<unsigned char>(block[i]);

  for (bool chunked : {false, true}) {
    const uint64_t total = chunked ? (1ull << 30) : (9ull << 30) / 2;
    const uint64_t expectedSum = blockSum * (total / block.size());
    int fd = Connect(ts.port);
    SendText(fd, chunked
                     ? "POST /transfer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                     : "POST /transfer HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(total) + "\r\n\r\n");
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
  EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024) << "the body must not be held in memory";
}

TEST(HttpServer, WaitingHandlerLearnsThatItsClientLeft) {
  TestServer ts;
  std::atomic<bool> noticed{false};
  std::atomic<bool> started{false};
  ts.server.Handle("/auth/request", [&](Request& r, ResponseWriter& w) {
    started = true;
    for (int i = 0; i < 600 && !r.ClientGone(); ++i) std::this_thread::sleep_for(10ms);
    noticed = r.ClientGone();
  });
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "POST /auth/request HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  while (!started) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(noticed);
  ::close(fd);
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
  ASSERT_GT(::recv(idle, buf, sizeof buf, 0), 0);  // answered, now idle on keep-alive
  int busy = Connect(ts.port);
  SendText(busy, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  while (!started) std::this_thread::sleep_for(5ms);

  ts.server.Shutdown(300ms);
  EXPECT_TRUE(ClosedWithin(idle, 1s));
  EXPECT_TRUE(ClosedWithin(busy, 1s));
  EXPECT_TRUE(sawGone) << "the running request was cut when the deadline passed";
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
  ts.server.Shutdown(5s);
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_NE(out.find("Connection: close"), std::string::npos);
  EXPECT_NE(out.find("finished"), std::string::npos);
}

TEST(HttpServer, ClosesConnectionsBeyondTheLimit) {
  Server server(TestServer::Options(10s, 2));
  server.Handle("/x", [](Request&, ResponseWriter& w) { (void)w.Write("x"); });
  auto ep = server.Listen("127.0.0.1:0");
  ASSERT_TRUE(ep);
  server.Serve();
  int a = Connect(ep->port), b = Connect(ep->port);
  SendText(a, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  SendText(b, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  char buf[512];
  ASSERT_GT(::recv(a, buf, sizeof buf, 0), 0);
  ASSERT_GT(::recv(b, buf, sizeof buf, 0), 0);
  int c = Connect(ep->port);  // the third, while two are open
  EXPECT_TRUE(ClosedWithin(c, 5s));
  ::close(c);
  ::close(a);
  ::close(b);
  // Once the others are gone, a new client is served again.
  for (int i = 0; i < 100; ++i) {
    int d = Connect(ep->port);
    SendText(d, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string out = ReadUntilClose(d);
    ::close(d);
    if (out.find("200 OK") != std::string::npos) return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "never served again";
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
  EXPECT_EQ(std::count(out.begin(), out.end(), 'H') >= 3, true);
}

TEST(ResponseWriter, FramesSmallBodiesWithLengthAndLargeOnesChunked) {
  Recorder small;
  (void)small.writer->Write("hello");
  small.Done();
  EXPECT_EQ(small.headers.Get("Content-Length"), "5");
  EXPECT_EQ(small.body, "hello");

  Recorder large;
  std::string piece(40000, 'x');
  for (int i = 0; i < 5; ++i) (void)large.writer->Write(piece);
  large.Done();
  EXPECT_EQ(large.headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(large.headers.Has("Content-Length"));
  EXPECT_EQ(large.body.size(), 200000u);

  Recorder plain;  // an HTTP/1.0 client
  plain.writer->DisableChunking();
  for (int i = 0; i < 5; ++i) (void)plain.writer->Write(piece);
  plain.Done();
  EXPECT_FALSE(plain.headers.Has("Transfer-Encoding"));
  EXPECT_EQ(plain.headers.Get("Connection"), "close");
  EXPECT_TRUE(plain.writer->mustClose());
  EXPECT_EQ(plain.body.size(), 200000u);

  Recorder head(/*headRequest=*/true);
  (void)head.writer->Write("hello");
  head.Done();
  EXPECT_EQ(head.headers.Get("Content-Length"), "5");
  EXPECT_EQ(head.body, "");

  Recorder notModified;
  notModified.writer->WriteHeader(304);
  EXPECT_FALSE(notModified.writer->Write("x"));
  notModified.Done();
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.headers.Has("Content-Length"));
}

class ServeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumodesk-servefile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "photo.jpg").string();
    std::ofstream(path_) << "0123456789";
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Recorder Serve(const std::string& method, Headers headers) {
    Request req = MakeRequest(method, "/download", "", std::move(headers));
    Recorder rec(method == "HEAD");
    ServeFile(req, *rec.writer, path_);
    rec.Done();
    return rec;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ServeFileTest, RangesConditionalsAndHead) {
  const std::string lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"whole file", "GET", {}, 200, "0123456789", ""},
      {"closed range", "GET", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"open range", "GET", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix range", "GET", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"end past the size", "GET", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"start past the size",
       "GET",
       {{"Range", "bytes=10-"}},
       416,
       "invalid range: failed to overlap\n",
       "bytes */10"},
      {"several ranges: whole file", "GET", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"other unit: whole file", "GET", {{"Range", "items=0-1"}}, 200, "0123456789", ""},
      {"not modified", "GET", {{"If-Modified-Since", lastModified}}, 304, "", ""},
      {"modified since",
       "GET",
       {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       200,
       "0123456789",
       ""},
      {"stale If-Range",
       "GET",
       {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}},
       200,
       "0123456789",
       ""},
      {"head", "HEAD", {}, 200, "", ""},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    Recorder rec = Serve(c.method, h);
    EXPECT_EQ(rec.status, c.status) << c.name;
    EXPECT_EQ(rec.body, c.body) << c.name;
    EXPECT_EQ(rec.headers.Get("Content-Range"), c.contentRange) << c.name;
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(rec.headers.Get("Last-Modified"), lastModified) << c.name;
      EXPECT_EQ(rec.headers.Get("Content-Type"), "image/jpeg") << c.name;
      EXPECT_EQ(rec.headers.Get("Content-Length"),
                std::to_string(c.method == "HEAD" ? 10 : c.body.size()))
          << c.name;
    }
  }
}

TEST(ServeEmbedded, ServesIndexAndNamedFilesOnly) {
  Assets files{{"index.html", "<html>"}, {"app.js", "js"}, {"styles.css", "css"}};
  struct Case {
    const char* path;
    int status;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "js"},
      {"/styles.css", 200, "text/css; charset=utf-8", "css"},
      {"/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/api/roots/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", c.path);
    Recorder rec;
    ServeEmbedded(req, *rec.writer, files);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.path;
    EXPECT_EQ(rec.headers.Get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(rec.body, c.body) << c.path;
  }
}

TEST(ReadResponseHead, ReturnsHeadAndTheBodyBytesReadPastIt) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SendText(sv[1],
           "HTTP/1.1 208 Already Reported\r\nContent-Length: 11\r\nX-Peer: a\r\n\r\nalready hav");
  auto head = ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 208);
  EXPECT_EQ(head->headers.Get("x-peer"), "a");
  EXPECT_EQ(head->contentLength, 11u);
  EXPECT_EQ(head->leftover, "already hav");

  // A peer that never answers runs into the deadline.
  auto late = ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "read response: i/o timeout");

  // A head longer than the buffer is refused rather than read without bound.
  SendText(sv[1], "HTTP/1.1 200 OK\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
  EXPECT_FALSE(ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 5s));
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(HttpDates, FormatAndParse) {
  auto t = std::chrono::system_clock::from_time_t(1700000000);
  EXPECT_EQ(FormatHttpDate(t), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(ParseHttpDate("Tue, 14 Nov 2023 22:13:20 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Tuesday, 14-Nov-23 22:13:20 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Tue Nov 14 22:13:20 2023"), t);
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

}  // namespace
}  // namespace lumodesk::http
