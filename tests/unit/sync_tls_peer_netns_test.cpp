// TLS on the peer port: the first byte of a connection decides between TLS and plain HTTP, both
// served on one port; the sender speaks TLS to every device that showed a key, never plain again,
// and sends nothing to a server whose key is not the one expected. Each test that sends makes a
// fresh network namespace in which wlan0 holds this laptop's address (192.168.1.20/24) and the
// other end of its veth pair the peer's; nothing leaves it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "http/client.h"
#include "http/server.h"
#include "netns_support.h"
#include "sync/identity/device_identity.h"
#include "sync/identity/tls_connection.h"
#include "sync/identity/tls_context.h"
#include "sync/identity/tls_transport.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_client/peer_conn.h"
#include "sync/peer_client/peer_keys.h"
#include "sync/peer_client/peer_links.h"
#include "sync/peer_client/peer_send.h"
#include "sync/peer_server/peer_server.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

// A namespace of its own: the unity build puts this file beside others with helpers of these names.
namespace lumodesk::sync::tls_peer_test {
namespace {

using namespace std::chrono_literals;
using lumodesk::testing::ip;
using lumodesk::testing::Netns;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;
using test::FixedEnv;
using test::Laptop;

// Long enough for a sanitized handshake on a loaded machine; reached only when a test fails.
constexpr auto kPatience = 20s;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

const DeviceIdentity& identity(int which) {
  static const DeviceIdentity ids[] = {*DeviceIdentity::Generate(), *DeviceIdentity::Generate(),
                                       *DeviceIdentity::Generate()};
  return ids[which];
}
enum : int { kAlpha = 0, kBravo = 1, kMallory = 2 };

std::shared_ptr<const TlsContext> serverContext(int who) {
  return std::make_shared<const TlsContext>(*TlsContext::Server(identity(who)));
}
std::shared_ptr<const TlsContext> clientContext(int who) {
  return std::make_shared<const TlsContext>(*TlsContext::Client(identity(who)));
}

UniqueFd connectLoopback(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Everything the server sends until it closes (or kPatience passes: then "<still open>").
std::string readUntilClosed(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    if (PollUntil(fd, POLLIN, in(kPatience)) != 0) return got + "<still open>";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// An HTTP server with the peer server's first-byte rule, whose one route answers the path and
// the key its client proved.
class SyncNetTls : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds headerTimeout = 10s) {
    http::ServerOptions o;
    o.headerTimeout = headerTimeout;
    auto tls = serverContext(kBravo);
    o.wrapConnection = [tls](int sock, Deadline d) { return AcceptTlsOrPlain(*tls, sock, d); };
    server_ = std::make_unique<http::Server>(o);
    server_->Fallback([](http::Request& req, http::ResponseWriter& w) {
      w.SetHeader("Content-Type", "text/plain");
      (void)w.Write(req.path + " key=" + req.peerFingerprint);
    });
    auto ep = server_->Listen("127.0.0.1:0");
    ASSERT_TRUE(ep);
    port_ = ep->port;
    server_->Serve();
  }
  void TearDown() override {
    if (server_) server_->Shutdown(2s);
  }

  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

TEST_F(SyncNetTls, TheFirstByteDecidesAndNothingElseDoes) {
  start(400ms);
  struct Case {
    std::string what;
    std::string bytes;     // sent, then the writing side stays open
    std::string answered;  // what the answer starts with; "" for a close without a byte
  } cases[] = {
      {"a GET", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"a POST", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"an OPTIONS", "OPTIONS /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"garbage", std::string("\x00\x01\x02 not http\r\n\r\n", 16), "HTTP/1.1 400"},
      {"a handshake byte and then garbage", "\x16garbage that is no ClientHello\r\n\r\n", ""},
      {"a handshake byte and then nothing (stalled)", "\x16", ""},
      {"a plain head that stalls", "GET /a HT", ""},
      {"nothing at all", "", ""},
  };
  for (const auto& c : cases) {
    UniqueFd fd = connectLoopback(port_);
    if (!c.bytes.empty()) ASSERT_TRUE(SendAll(fd.get(), c.bytes, in(kPatience))) << c.what;
    const std::string got = readUntilClosed(fd.get());
    if (c.answered.empty()) {
      // Cut at the head's time limit (a handshake counts as a head), with no plain answer.
      EXPECT_EQ(got.find("HTTP/1.1"), std::string::npos) << c.what << ": " << got;
      EXPECT_EQ(got.find("<still open>"), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(got.starts_with(c.answered)) << c.what << ": " << got;
    }
  }
}

// Requests over one kept TLS connection and a plain client on the same port in between: each is
// served, and only the TLS requests carry the key their client proved.
TEST_F(SyncNetTls, TlsAndPlainClientsShareThePortAndTlsConnectionsStayAlive) {
  start();
  auto client = clientContext(kAlpha);
  auto conn = TlsConnection::Connect(*client, connectLoopback(port_),
                                     identity(kBravo).Fingerprint(), in(kPatience));
  ASSERT_TRUE(conn) << conn.error().message;
  TlsTransport tls(std::move(*conn));
  for (const std::string path : {"/one", "/two", "/three"}) {
    ASSERT_TRUE(tls.Write("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", in(kPatience)));
    auto head = http::ReadResponseHead(tls, in(kPatience));
    ASSERT_TRUE(head) << path << ": " << head.error().message;
    EXPECT_EQ(head->status, 200);
    auto body = http::ReadResponseBody(tls, *head, 4096, in(kPatience));
    ASSERT_TRUE(body) << path << ": " << body.error().message;
    EXPECT_EQ(*body, path + " key=" + identity(kAlpha).Fingerprint());

    UniqueFd plain = connectLoopback(port_);
    ASSERT_TRUE(SendAll(plain.get(), "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                        in(kPatience)));
    const std::string got = readUntilClosed(plain.get());
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
    EXPECT_TRUE(got.ends_with("/plain key=")) << got;
  }
}

// The server's end of a kept TLS connection comes with its closing notice: a client that looks
// sees the end (PeerLinks then drops it) instead of writing into a closed connection.
TEST_F(SyncNetTls, AServerThatEndsAKeptConnectionSaysSoFirst) {
  http::ServerOptions o;
  o.idleKeepAlive = 100ms;
  auto tlsServer = serverContext(kBravo);
  o.wrapConnection = [tlsServer](int sock, Deadline d) {
    return AcceptTlsOrPlain(*tlsServer, sock, d);
  };
  server_ = std::make_unique<http::Server>(o);
  server_->Fallback([](http::Request&, http::ResponseWriter& w) { (void)w.Write("ok"); });
  auto ep = server_->Listen("127.0.0.1:0");
  ASSERT_TRUE(ep);
  server_->Serve();
  auto client = clientContext(kAlpha);
  auto conn = TlsConnection::Connect(*client, connectLoopback(ep->port),
                                     identity(kBravo).Fingerprint(), in(kPatience));
  ASSERT_TRUE(conn);
  PeerConn link(std::move(*conn));
  ASSERT_TRUE(link.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n", in(kPatience)));
  auto head = link.ReadHead(in(kPatience));
  ASSERT_TRUE(head);
  ASSERT_TRUE(link.ReadBody(*head, 16, in(kPatience)));
  EXPECT_TRUE(link.LooksIdle());
  ASSERT_EQ(PollUntil(link.Fd(), POLLIN, in(kPatience)), 0);
  EXPECT_FALSE(link.LooksIdle());
  char byte;
  auto read = link.Tls()->Read(std::span<char>(&byte, 1), in(kPatience));
  ASSERT_TRUE(read) << "the end came without its notice: " << read.error().message;
  EXPECT_EQ(*read, 0u);
}

struct Messages {
  std::mutex mu;
  std::vector<std::string> seen;
  ProgressFn fn() {
    return [this](const model::TransferProgress& p) {
      std::lock_guard lock(mu);
      seen.push_back(p.message);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(seen, {});
  }
};

class SyncNetTlsSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ns_.ok()) << "cannot make a network namespace";
    ns_.Run([] {
      ip({"link", "set", "lo", "up"});
      ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "veth-w"});
      ip({"addr", "add", "192.168.1.20/24", "dev", "wlan0"});
      ip({"addr", "add", "192.168.1.44/32", "dev", "veth-w"});
      for (const char* dev : {"wlan0", "veth-w"}) ip({"link", "set", dev, "up"});
    });
    std::filesystem::create_directories(folder_);
  }
  PeerClient client() {
    PeerClient c;
    c.senderName = "Studio PC";
    c.myPort = 8930;
    c.env = FixedEnv(Laptop());
    c.links = &links_;
    c.keys = &keys_;
    c.tls = clientContext(kAlpha);
    return c;
  }
  // Bravo's server at 192.168.1.44 (with TLS unless plainOnly), trusting this laptop: by its key
  // over TLS, by its address in plain.
  std::unique_ptr<PeerServer> bravo(bool plainOnly = false) {
    auto server =
        std::make_unique<PeerServer>(0, "Pixel", model::DevicePlatform::kLinux,
                                     reports_.callbacks(folder_.string()), FixedEnv(Laptop()));
    if (!plainOnly) server->UseTls(serverContext(kBravo));
    EXPECT_TRUE(server->Start());
    server->TrustPeer("192.168.1.20");
    server->TrustPeer(identity(kAlpha).Fingerprint());
    return server;
  }
  model::PeerDevice entry(int port, std::string fingerprint) {
    model::PeerDevice p;
    p.id = "192.168.1.44:" + std::to_string(port);
    p.name = "Pixel";
    p.host = "192.168.1.44";
    p.port = port;
    p.fingerprint = std::move(fingerprint);
    return p;
  }
  size_t received() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) n += e.is_regular_file();
    return n;
  }

  Netns ns_;
  TempDir tmp_;
  std::filesystem::path folder_ = tmp_ / "Downloads";
  test::ServerReports reports_;
  PeerLinks links_{FixedEnv(Laptop())};
  PeerKeys keys_;
};

TEST_F(SyncNetTlsSend, FilesToADeviceWithAKeyGoOverOneKeptTlsConnection) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  WriteText(tmp_ / "big.bin", big);
  WriteText(tmp_ / "small.txt", "small");
  WriteText(tmp_ / "empty.txt", "");
  ns_.Run([&] {
    auto server = bravo();
    const auto peer = entry(server->Port(), identity(kBravo).Fingerprint());
    Messages rec;
    for (const char* name : {"big.bin", "small.txt", "empty.txt"}) {
      auto sent = SendFile(client(), tmp_ / name, peer, rec.fn());
      ASSERT_TRUE(sent) << name << ": " << sent.error().message;
      EXPECT_EQ(rec.take().back(), "Sent to Pixel!") << name;
      // The connection is kept between the files: TLS agreed keep-alive like plain HTTP does.
      EXPECT_EQ(links_.KeptCount(), 1u) << name;
    }
    EXPECT_EQ(lumodesk::testing::ReadText(folder_ / "big.bin"), big);
    EXPECT_EQ(lumodesk::testing::ReadText(folder_ / "small.txt"), "small");
    EXPECT_EQ(lumodesk::testing::ReadText(folder_ / "empty.txt"), "");
    links_.CloseAll();
    server->Stop();
  });
}

// Whoever answers with another key gets nothing of the request, whichever way the key was learnt.
TEST_F(SyncNetTlsSend, AServerWithAnotherKeyIsNotSentTheFile) {
  WriteText(tmp_ / "secret.txt", "secret");
  struct Case {
    std::string what;
    bool inEntry;  // the key is the entry's own; else only its address showed it
  } cases[] = {{"the entry's key", true}, {"the key its address showed", false}};
  for (const auto& c : cases) {
    ns_.Run([&] {
      auto server = bravo();
      const std::string expected = identity(kMallory).Fingerprint();
      if (!c.inEntry) keys_.Note("192.168.1.44", expected);
      const auto peer = entry(server->Port(), c.inEntry ? expected : "");
      Messages rec;
      auto sent = SendFile(client(), tmp_ / "secret.txt", peer, rec.fn());
      ASSERT_FALSE(sent) << c.what;
      EXPECT_EQ(sent.error().message, "Pixel could not be verified \u2014 not sent") << c.what;
      EXPECT_EQ(rec.take().back(), "Pixel could not be verified \u2014 not sent") << c.what;
      EXPECT_EQ(received(), 0u) << c.what;
      {
        std::lock_guard lock(reports_.mu);
        EXPECT_TRUE(reports_.files.empty()) << c.what;
      }
      server->Stop();
    });
  }
}

// An address that showed a key is never spoken to in plain, even when the entry sent to (or a
// registration) names none and the server there speaks only plain HTTP.
TEST_F(SyncNetTlsSend, AnAddressThatShowedAKeyIsNeverSpokenToInPlain) {
  WriteText(tmp_ / "a.txt", "hello");
  ns_.Run([&] {
    auto plain = bravo(/*plainOnly=*/true);
    const auto peer = entry(plain->Port(), "");
    // Before any key: the plain protocol, as always.
    auto sent = SendFile(client(), tmp_ / "a.txt", peer);
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(received(), 1u);
    EXPECT_TRUE(client().RegisterWithPeer("192.168.1.44", plain->Port()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const size_t peersBefore = reports_.peers.size();

    keys_.Note("192.168.1.44", identity(kBravo).Fingerprint());
    links_.CloseAll();
    EXPECT_FALSE(SendFile(client(), tmp_ / "a.txt", peer));
    EXPECT_FALSE(client().RegisterWithPeer("192.168.1.44", plain->Port()));
    EXPECT_EQ(received(), 0u);
    std::lock_guard lock(reports_.mu);
    EXPECT_EQ(reports_.peers.size(), peersBefore) << "a registration reached it in plain";
    plain->Stop();
  });
}

// Between the sender and a peer server: forwards both ways, one connection after another, and
// when told, takes the next bytes the sender writes on a connection and closes it without an
// answer or a closing notice, as a server that ended a kept connection just as it was reused.
class CuttingRelay {
 public:
  CuttingRelay(const std::string& address, int target) : target_(target) {
    listen_.reset(lumodesk::testing::ListenOnEphemeralPort(address, &port));
    thread_ = std::thread([this] { run(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    ::shutdown(listen_.get(), SHUT_RDWR);
    thread_.join();
  }
  void CutNextRequest() { cut_ = true; }
  int Connections() const { return connections_; }
  int Cuts() const { return cuts_; }

  int port = 0;

 private:
  void run() {
    while (!stop_) {
      if (PollUntil(listen_.get(), POLLIN, in(100ms)) != 0) continue;
      UniqueFd client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      ++connections_;
      UniqueFd server = connectTo("192.168.1.44", target_);
      relay(client.get(), server.get());
    }
  }
  static UniqueFd connectTo(const char* host, int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }
  // One connection at a time: the sender's connections of one send follow each other.
  void relay(int client, int server) {
    char buf[65536];
    while (!stop_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (i == 0 && cut_.exchange(false)) {
          ++cuts_;
          return;
        }
        if (!SendAll(i == 0 ? server : client, std::string_view(buf, static_cast<size_t>(n)),
                     in(kPatience)))
          return;
      }
    }
  }

  const int target_;
  UniqueFd listen_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> cuts_{0};
  std::thread thread_;
};

// A kept TLS connection that the server ends just as the next request goes out fails before any
// answer: the sender dials again once and repeats the request, and the file goes.
TEST_F(SyncNetTlsSend, ARequestOnAKeptConnectionTheServerCutIsMadeAgainOnAFreshOne) {
  WriteText(tmp_ / "one.txt", "one");
  WriteText(tmp_ / "two.txt", "two");
  ns_.Run([&] {
    auto server = bravo();
    CuttingRelay relay("192.168.1.44", server->Port());
    // The server sees the relay's address as the sender's.
    server->TrustPeer("192.168.1.44");
    const auto peer = entry(relay.port, identity(kBravo).Fingerprint());
    Messages rec;
    ASSERT_TRUE(SendFile(client(), tmp_ / "one.txt", peer, rec.fn()));
    ASSERT_EQ(links_.KeptCount(), 1u);
    relay.CutNextRequest();
    auto sent = SendFile(client(), tmp_ / "two.txt", peer, rec.fn());
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(rec.take().back(), "Sent to Pixel!");
    EXPECT_EQ(relay.Cuts(), 1);
    EXPECT_EQ(relay.Connections(), 2);
    EXPECT_EQ(lumodesk::testing::ReadText(folder_ / "two.txt"), "two");
    links_.CloseAll();
    server->Stop();
  });
}

}  // namespace
}  // namespace lumodesk::sync::tls_peer_test
