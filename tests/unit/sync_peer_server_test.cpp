// The peer server's routes, called without a socket through ServeHTTP, and its life on a real
// loopback listener.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "http/testing.h"
#include "http_testing.h"
#include "sync/peer_server/peer_server.h"
#include "sync_server_reports.h"
#include "sync_testing.h"

namespace lumodesk::sync {
namespace {

using test::FixedEnv;
using test::Laptop;

// The status, headers and body recorded from one in-process call.
struct Answer {
  int status = 0;
  http::Headers headers;
  std::string body;
};

class SyncPeerServer : public ::testing::Test {
 protected:
  Answer call(const std::string& method, const std::string& target, http::Headers headers = {}) {
    http::Request req = http::MakeRequest(method, target, {}, std::move(headers));
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec(method == "HEAD");
    server_.ServeHTTP(req, *rec.writer);
    rec.Done();
    return {rec.status, rec.headers, rec.body};
  }
  // Returns a copy of the reported peers, taken while holding the reports mutex.
  std::vector<model::PeerDevice> reported() {
    std::lock_guard lock(reports_.mu);
    return reports_.peers;
  }

  // Reports from the server; its receive folder is "." as with no provider.
  test::ServerReports reports_;
  PeerServer server_{8922, "Studio", model::DevicePlatform::kLinux, reports_.callbacks("."),
                     FixedEnv(Laptop())};
};

// Checks the three CORS headers by exact text, including the full list of allowed headers.
void expectCors(const Answer& a, const std::string& what) {
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Origin"), "*") << what;
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << what;
  EXPECT_EQ(a.headers.Get("Access-Control-Allow-Headers"),
            "Content-Type, X-Filename, X-Filesize, X-Sender-Name, X-Sender-Platform, "
            "X-Sender-Host, X-Sender-Port, X-Verification-PIN, X-Pairing-PIN, "
            "X-Supports-Precheck, X-File-SHA256, X-Exif-Timestamp, X-Camera-Make, X-Camera-Model")
      << what;
}

// Errors are plain text with a trailing newline and nosniff, and they still carry the CORS
// headers.
void expectPlainError(const Answer& a, int status, const std::string& text,
                      const std::string& what) {
  EXPECT_EQ(a.status, status) << what;
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/plain; charset=utf-8") << what;
  EXPECT_EQ(a.headers.Get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(a.body, text + "\n") << what;
  expectCors(a, what);
}

TEST_F(SyncPeerServer, OptionsAnswersEveryPathEmptyWithCorsAndReportsNothing) {
  http::Headers h;
  h.Add("X-Sender-Name", "Pixel");
  // Unknown paths such as "/nowhere" answer OPTIONS the same way, and an X-Sender-Name on OPTIONS
  // registers nothing.
  for (const char* path : {"/peer/register", "/transfer", "/info", "/nowhere"}) {
    Answer a = call("OPTIONS", path, h);
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, "") << path;
    EXPECT_EQ(a.headers.Get("Content-Length"), "0") << path;
    expectCors(a, path);
  }
  EXPECT_TRUE(reported().empty());
}

TEST_F(SyncPeerServer, RegisterOnlyByPost) {
  http::Headers h;
  h.Add("X-Sender-Name", "Pixel");
  // Methods are matched by exact case, so "post" is refused with 405 like GET, PUT and DELETE.
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    expectPlainError(call(method, "/peer/register", h), 405, "Method not allowed", method);
  }
  EXPECT_TRUE(reported().empty());

  h.Add("X-Sender-Platform", "android");
  h.Add("X-Sender-Port", "8922");
  // The query string does not affect routing. The lowercase platform "android" is accepted, giving
  // the label "Android" checked below.
  Answer ok = call("POST", "/peer/register?x=1", h);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  expectCors(ok, "POST");
  auto peers = reported();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].id, "192.168.1.44:8922");
  EXPECT_EQ(peers[0].name, "Pixel");
  EXPECT_EQ(peers[0].platformLabel, "Android");
}

TEST_F(SyncPeerServer, PathsOutsideTheTableAre404) {
  // Paths must match exactly: a trailing slash, a bare "/peer" or "//" gives 404 for both GET and
  // POST.
  for (const char* path : {"/favicon.ico", "/index.html", "/info/", "/auth/request/", "/transfer/",
                           "/poll/", "/download/", "/peer", "//"}) {
    expectPlainError(call("GET", path), 404, "404 page not found", path);
    expectPlainError(call("POST", path), 404, "404 page not found", path);
  }
}

TEST_F(SyncPeerServer, InfoKeysInOrderAndANewPin) {
  const std::string pin = server_.DevicePin();
  // The PIN is six characters long.
  ASSERT_EQ(pin.size(), 6u);
  Answer a = call("GET", "/info");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json");
  expectCors(a, "/info");
  // The keys come in a fixed order (ip, name, pin, platform, port), and the body ends with a
  // newline.
  EXPECT_EQ(a.body, R"({"ip":"192.168.1.20","name":"Studio","pin":")" + pin +
                        R"(","platform":"LINUX","port":8922})"
                        "\n");

  server_.SetDeviceName("Den <PC>");
  // RegeneratePin returns the new PIN, and DevicePin returns the same value from then on.
  std::string fresh = server_.RegeneratePin();
  EXPECT_EQ(server_.DevicePin(), fresh);
  EXPECT_EQ(call("POST", "/info").body, R"({"ip":"192.168.1.20","name":"Den \u003cPC\u003e",)"
                                        R"("pin":")" +
                                            fresh +
                                            R"(","platform":"LINUX","port":8922})"
                                            "\n");
  EXPECT_EQ(call("HEAD", "/info").status, 200);
}

TEST(SyncPeerServerPort, NegativeMeans8922) {
  // Port -1 becomes 8922, while 0 is kept, and Start then binds a port that Port reports
  // afterwards.
  EXPECT_EQ(PeerServer(-1, "x", model::DevicePlatform::kLinux, {}).Port(), 8922);
  EXPECT_EQ(PeerServer(0, "x", model::DevicePlatform::kLinux, {}).Port(), 0);
  EXPECT_EQ(PeerServer(9000, "x", model::DevicePlatform::kLinux, {}).Port(), 9000);
}

// Real sockets: runs in the test binary's private network namespace.
TEST(SyncNetPeerServer, StartReportsThePortStopsAndStartsAgain) {
  PeerServer server(0, "Studio", model::DevicePlatform::kLinux, {}, FixedEnv(Laptop()));
  ASSERT_TRUE(server.Start());
  const int port = server.Port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(server.Start());  // a second start is harmless and keeps the listener
  EXPECT_EQ(server.Port(), port);

  // Returns the whole raw answer to GET /info, or "no connection" when connect fails.
  auto get = [&](uint16_t p) {
    int fd = http::test::Connect(p);
    if (fd < 0) return std::string("no connection");
    http::test::SendText(fd, "GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string out = http::test::ReadUntilClose(fd);
    ::close(fd);
    return out;
  };
  std::string answer = get(static_cast<uint16_t>(port));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The /info body reports the port actually bound, not the 0 given to the constructor.
  EXPECT_NE(answer.find(R"("port":)" + std::to_string(port) + "}"), std::string::npos) << answer;

  // The port is taken now: a second server fails with the listening error and stays stopped.
  PeerServer other(port, "Other", model::DevicePlatform::kLinux, {});
  auto st = other.Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "listen tcp4 0.0.0.0:" + std::to_string(port) + ": bind: address already in use");
  // A server that failed to start still reports the port it was given.
  EXPECT_EQ(other.Port(), port);

  server.Stop();
  // After Stop, the port no longer accepts connections.
  EXPECT_EQ(http::test::Connect(static_cast<uint16_t>(port)), -1);
  server.Stop();  // stopping twice is harmless
  ASSERT_TRUE(server.Start());
  // The port is read again, because a restart from port 0 can bind a different port.
  EXPECT_TRUE(get(static_cast<uint16_t>(server.Port())).starts_with("HTTP/1.1 200 OK\r\n"));
}

// The HTTP layer's bounds as the peer server sets them: a LAN head size far below the UI
// server's, and connections per address (addresses of 127.0.0.0/8 stand for LAN devices).
TEST(SyncNetPeerServer, HeadSizeAndConnectionsPerAddressAreBounded) {
  PeerServer server(0, "Studio", model::DevicePlatform::kLinux, {}, FixedEnv(Laptop()));
  ASSERT_TRUE(server.Start());
  const auto port = static_cast<uint16_t>(server.Port());
  auto ask = [&](size_t nameBytes) {
    int fd = http::test::Connect(port, "127.0.0.2");
    if (fd < 0) return std::string("no connection");
    http::test::SendText(fd, "POST /peer/register HTTP/1.1\r\nHost: x\r\nX-Sender-Name: " +
                                 std::string(nameBytes, 'n') +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string out = http::test::ReadOneResponse(fd);
    ::close(fd);
    return out.substr(0, out.find("\r\n"));
  };
  EXPECT_EQ(ask(16 << 10), "HTTP/1.1 200 OK") << "a long name fits";
  // The name alone is kLanMaxRequestHeadBytes bytes, so the whole head exceeds the bound and gets
  // 431.
  EXPECT_EQ(ask(http::kLanMaxRequestHeadBytes), "HTTP/1.1 431 Request Header Fields Too Large");

  // One address fills its share with idle connections; the next one from it closes its oldest,
  // while a connection from another address closes none of them.
  std::vector<int> fds;
  for (size_t i = 0; i < http::kLanMaxConnectionsPerAddress; ++i) {
    fds.push_back(http::test::Connect(port, "127.0.0.2"));
    ASSERT_GE(fds.back(), 0);
  }
  int other = http::test::Connect(port, "127.0.0.3");
  ASSERT_GE(other, 0);
  // This connection from the same address is still accepted; the oldest idle one is closed to make
  // room.
  int next = http::test::Connect(port, "127.0.0.2");
  ASSERT_GE(next, 0);
  // An empty read means that connection was closed with nothing sent.
  EXPECT_EQ(http::test::ReadUntilClose(fds.front()), "") << "the oldest idle one is closed";
  for (size_t i = 1; i < fds.size(); ++i) {
    pollfd p{fds[i], POLLIN, 0};
    // A poll with zero timeout returning 0 means no data and no hangup, so the connection is still
    // open.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "connection " << i << " stays open";
  }
  http::test::SendText(other, "GET /info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(http::test::ReadUntilClose(other).starts_with("HTTP/1.1 200 OK"));
  for (int fd : fds) ::close(fd);
  ::close(other);
  ::close(next);
}

}  // namespace
}  // namespace lumodesk::sync
