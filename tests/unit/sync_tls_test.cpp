// TLS between two devices over a socket pair: pinned handshakes both ways, refusals that happen
// before any of the client's bytes reach the server, deadlines, and files sent through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/fd.h"
#include "sync/identity/device_identity.h"
#include "sync/identity/tls_connection.h"
#include "sync/identity/tls_context.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

struct Ends {
  UniqueFd a;
  UniqueFd b;
};
Ends socketPair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
// Long enough for a sanitized handshake on a loaded machine; reached only when a test fails.
constexpr auto kTlsPatience = 20s;

const DeviceIdentity& identity(int which, KeyType type = kDefaultKeyType) {
  static const DeviceIdentity p256[] = {*DeviceIdentity::Generate(KeyType::kP256),
                                        *DeviceIdentity::Generate(KeyType::kP256),
                                        *DeviceIdentity::Generate(KeyType::kP256)};
  static const DeviceIdentity ed[] = {*DeviceIdentity::Generate(KeyType::kEd25519),
                                      *DeviceIdentity::Generate(KeyType::kEd25519)};
  return type == KeyType::kP256 ? p256[which] : ed[which];
}

// What the server side of a test saw: the fingerprint of its client, every plaintext byte it
// read until the end, and the first error.
struct ServerSaw {
  std::string peer;
  std::string bytes;
  std::string error;
};

ServerSaw serveOnce(const TlsContext& server, UniqueFd sock, Deadline deadline) {
  ServerSaw saw;
  auto conn = TlsConnection::Accept(server, std::move(sock), deadline);
  if (!conn) {
    saw.error = conn.error().message;
    return saw;
  }
  saw.peer = conn->PeerFingerprint();
  char buf[64 * 1024];
  for (;;) {
    auto n = conn->Read(buf, deadline);
    if (!n) {
      saw.error = n.error().message;
      break;
    }
    if (*n == 0) break;
    saw.bytes.append(buf, *n);
  }
  return saw;
}

TEST(SyncTls, PinnedPeersSeeEachOthersKeysWhateverTheirTypes) {
  const std::pair<KeyType, KeyType> cases[] = {{KeyType::kP256, KeyType::kP256},
                                               {KeyType::kEd25519, KeyType::kEd25519},
                                               {KeyType::kP256, KeyType::kEd25519},
                                               {KeyType::kEd25519, KeyType::kP256}};
  for (const auto& [serverType, clientType] : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "server " << int(serverType) << " client " << int(clientType));
    const DeviceIdentity& serverId = identity(0, serverType);
    const DeviceIdentity& clientId = identity(1, clientType);
    auto server = TlsContext::Server(serverId);
    auto client = TlsContext::Client(clientId);
    ASSERT_TRUE(server && client);
    Ends ends = socketPair();
    ServerSaw saw;
    std::thread serving([&] { saw = serveOnce(*server, std::move(ends.a), in(kTlsPatience)); });
    auto conn = TlsConnection::Connect(*client, std::move(ends.b), serverId.Fingerprint(),
                                       in(kTlsPatience));
    if (conn) {
      EXPECT_EQ(conn->PeerFingerprint(), serverId.Fingerprint());
      EXPECT_FALSE(conn->KernelSend());  // never on a Unix socket
      EXPECT_TRUE(conn->Write("POST /hello HTTP/1.1\r\n\r\n", in(kTlsPatience)));
      EXPECT_TRUE(conn->Close(in(kTlsPatience)));
    }
    serving.join();
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(saw.error, "");
    EXPECT_EQ(saw.peer, clientId.Fingerprint());
    EXPECT_EQ(saw.bytes, "POST /hello HTTP/1.1\r\n\r\n");
  }
}

TEST(SyncTls, AServerWithAnotherKeyNeverReceivesTheClientsBytes) {
  auto server = TlsContext::Server(identity(0));
  auto client = TlsContext::Client(identity(1));
  ASSERT_TRUE(server && client);
  // The client expects the key of a third device, and then of the server with one digit changed.
  std::string nearly = identity(0).Fingerprint();
  nearly[63] = nearly[63] == '0' ? '1' : '0';
  for (const std::string& expected : {identity(2).Fingerprint(), nearly}) {
    Ends ends = socketPair();
    ServerSaw saw;
    std::thread serving([&] { saw = serveOnce(*server, std::move(ends.a), in(kTlsPatience)); });
    auto conn = TlsConnection::Connect(*client, std::move(ends.b), expected, in(kTlsPatience));
    // Were the handshake to pass, the request would go out at once, as a real client's would.
    if (conn) (void)conn->Write("POST /auth/request secret", in(kTlsPatience));
    conn = Fail("closed");  // the client's end closes here either way
    serving.join();
    EXPECT_FALSE(conn.has_value());
    EXPECT_EQ(saw.bytes, "");
    EXPECT_EQ(saw.peer, "");
    EXPECT_NE(saw.error, "");
  }
  // And the refusal says what it was.
  Ends ends = socketPair();
  std::thread serving([&] { (void)serveOnce(*server, std::move(ends.a), in(kTlsPatience)); });
  auto conn = TlsConnection::Connect(*client, std::move(ends.b), identity(2).Fingerprint(),
                                     in(kTlsPatience));
  if (conn) (void)conn->Close(in(kTlsPatience));
  serving.join();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message, "tls handshake: the peer's key is not the expected one");
}

// A client made with OpenSSL alone, as another program would make one.
struct RawClient {
  int maxVersion;
  bool withCertificate;
};

TEST(SyncTls, TheServerRefusesClientsWithoutAKeyOrWithAnOlderTls) {
  const struct {
    const char* what;
    RawClient client;
  } cases[] = {
      {"TLS 1.3 without a certificate", {TLS1_3_VERSION, false}},
      {"TLS 1.2 with a certificate", {TLS1_2_VERSION, true}},
  };
  auto server = TlsContext::Server(identity(0));
  ASSERT_TRUE(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ends ends = socketPair();
    ServerSaw saw;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    std::thread serving([&] { saw = serveOnce(*server, std::move(ends.a), in(kTlsPatience)); });
    SSL_CTX_set_max_proto_version(ctx, c.client.maxVersion);
    if (c.client.withCertificate) {
      SSL_CTX_use_certificate(ctx, identity(1).Certificate());
      SSL_CTX_use_PrivateKey(ctx, identity(1).Key());
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, ends.b.get());
    // A TLS 1.3 client finishes its side before the server has judged its (missing) certificate,
    // so its request is written, and must go nowhere.
    if (SSL_connect(ssl) == 1) (void)SSL_write(ssl, "GET /secret", 11);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ends.b.reset();
    serving.join();
    EXPECT_EQ(saw.bytes, "");
    EXPECT_EQ(saw.peer, "");
    EXPECT_NE(saw.error, "");
  }
}

TEST(SyncTls, HandshakesEndAtTheirDeadlineWithASilentPeer) {
  auto server = TlsContext::Server(identity(0));
  auto client = TlsContext::Client(identity(1));
  ASSERT_TRUE(server && client);
  for (bool asServer : {true, false}) {
    SCOPED_TRACE(asServer ? "accepting" : "connecting");
    Ends ends = socketPair();  // ends.b stays open and says nothing
    auto conn = asServer ? TlsConnection::Accept(*server, std::move(ends.a), in(150ms))
                         : TlsConnection::Connect(*client, std::move(ends.a),
                                                  identity(0).Fingerprint(), in(150ms));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "tls handshake: i/o timeout");
  }
}

// A connected pair of TLS connections: first the server's end, then the client's.
std::pair<TlsConnection, TlsConnection> connectedPair() {
  static const TlsContext server = *TlsContext::Server(identity(0));
  static const TlsContext client = *TlsContext::Client(identity(1));
  Ends ends = socketPair();
  std::optional<Result<TlsConnection>> accepted;
  std::thread serving(
      [&] { accepted = TlsConnection::Accept(server, std::move(ends.a), in(kTlsPatience)); });
  auto connected = TlsConnection::Connect(client, std::move(ends.b), identity(0).Fingerprint(),
                                          in(kTlsPatience));
  serving.join();
  EXPECT_TRUE(*accepted && connected);
  return {std::move(**accepted), std::move(*connected)};
}

TEST(SyncTls, ReadsTellAnOrderlyCloseFromACutConnection) {
  {
    auto [server, client] = connectedPair();
    ASSERT_TRUE(client.Write("ab", in(kTlsPatience)));
    ASSERT_TRUE(client.Close(in(kTlsPatience)));
    char buf[16];
    auto n = server.Read(buf, in(kTlsPatience));
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "ab");
    auto end = server.Read(buf, in(kTlsPatience));
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_EQ(*end, 0u);
  }
  {
    auto [server, client] = connectedPair();
    ASSERT_TRUE(client.Write("ab", in(kTlsPatience)));
    ::shutdown(client.Fd(), SHUT_RDWR);  // gone without close_notify
    char buf[16];
    auto n = server.Read(buf, in(kTlsPatience));
    ASSERT_TRUE(n);
    auto end = server.Read(buf, in(kTlsPatience));
    EXPECT_FALSE(end) << "a cut connection read as a complete one";
  }
}

TEST(SyncTls, ReadsAndWritesKeepTheirDeadlines) {
  auto [server, client] = connectedPair();
  char buf[16];
  auto n = server.Read(buf, in(100ms));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "read: i/o timeout");
  // A reader that never reads: the socket fills and the write gives up at its deadline.
  const std::string big(32 << 20, 'x');
  auto written = client.Write(big, in(200ms));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "write: i/o timeout");
}

// A file of pseudo-random bytes, and its content.
std::string writeRandomFile(const std::string& path, size_t size) {
  std::string bytes(size, '\0');
  std::mt19937_64 rng(size);
  for (char& c : bytes) c = static_cast<char>(rng());
  testing::WriteText(path, bytes);
  return bytes;
}

TEST(SyncTls, SendFileMovesAFileByteForByte) {
  TempDir tmp;
  const size_t size = (5 << 20) + 12345;  // past many chunks, and not a multiple of one
  const std::string content = writeRandomFile(tmp / "file", size);
  UniqueFd file(::open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  const struct {
    off_t offset;
    uint64_t length;
  } cases[] = {{0, size}, {1000, size - 1000 - 7}, {static_cast<off_t>(size) - 1, 1}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length);
    auto [server, client] = connectedPair();
    std::string got;
    std::thread reading([&] {
      char buf[100000];
      for (;;) {
        auto n = server.Read(buf, in(kTlsPatience));
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
    });
    auto sent = client.SendFile(file.get(), c.offset, c.length, in(kTlsPatience));
    EXPECT_TRUE(sent) << sent.error().message;
    EXPECT_TRUE(client.Close(in(kTlsPatience)));
    reading.join();
    EXPECT_TRUE(got == content.substr(c.offset, c.length))
        << "got " << got.size() << " bytes, expected " << c.length;
  }
  // More than the file holds: an error, not a short send passed off as whole.
  auto [server, client] = connectedPair();
  std::thread draining([&] {
    char buf[100000];
    while (true) {
      auto n = server.Read(buf, in(kTlsPatience));
      if (!n || *n == 0) break;
    }
  });
  auto sent = client.SendFile(file.get(), 10, size, in(kTlsPatience));
  (void)client.Close(in(kTlsPatience));
  draining.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "sendfile: file ended");
}

// What the first byte of a connection says, and that looking at it takes nothing away.
TEST(SyncTls, TheFirstByteTellsTlsFromPlainHttp) {
  {
    Ends ends = socketPair();
    ASSERT_TRUE(SendAll(ends.b.get(), "GET /info HTTP/1.1\r\n"));
    auto first = PeekFirstByte(ends.a.get(), in(kTlsPatience));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, FirstByte::kOther);
    char buf[64];
    const ssize_t n = ::recv(ends.a.get(), buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "GET /info HTTP/1.1\r\n");
  }
  {
    // A real ClientHello, and the handshake still works on the socket after the look.
    auto server = TlsContext::Server(identity(0));
    auto client = TlsContext::Client(identity(1));
    Ends ends = socketPair();
    std::optional<Result<TlsConnection>> connected;
    std::thread connecting([&] {
      connected = TlsConnection::Connect(*client, std::move(ends.b), identity(0).Fingerprint(),
                                         in(kTlsPatience));
    });
    auto first = PeekFirstByte(ends.a.get(), in(kTlsPatience));
    auto accepted = TlsConnection::Accept(*server, std::move(ends.a), in(kTlsPatience));
    connecting.join();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, FirstByte::kTlsHandshake);
    EXPECT_TRUE(accepted) << accepted.error().message;
    EXPECT_TRUE(*connected);
  }
  {
    Ends ends = socketPair();
    ends.b.reset();
    auto first = PeekFirstByte(ends.a.get(), in(kTlsPatience));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, FirstByte::kClosed);
  }
  {
    Ends ends = socketPair();
    auto first = PeekFirstByte(ends.a.get(), in(100ms));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "read: i/o timeout");
  }
}

// Over TCP on the test's own loopback, where the kernel may take over the sealing.
class SyncTlsTcp : public ::testing::Test {
 protected:
  // A connected pair of TLS connections over loopback TCP.
  std::pair<TlsConnection, TlsConnection> connect() {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    UniqueFd out(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(out.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    UniqueFd inbound(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    static const TlsContext server = *TlsContext::Server(identity(0));
    static const TlsContext client = *TlsContext::Client(identity(1));
    std::optional<Result<TlsConnection>> accepted;
    std::thread serving(
        [&] { accepted = TlsConnection::Accept(server, std::move(inbound), in(kTlsPatience)); });
    auto connected =
        TlsConnection::Connect(client, std::move(out), identity(0).Fingerprint(), in(kTlsPatience));
    serving.join();
    EXPECT_TRUE(*accepted && connected);
    return {std::move(**accepted), std::move(*connected)};
  }

  // Sends the file through the pair and says whether the receiver got exactly its bytes.
  void sendAndCompare(bool wantKernel) {
    TempDir tmp;
    const size_t size = (6 << 20) + 4321;
    const std::string content = writeRandomFile(tmp / "file", size);
    UniqueFd file(::open((tmp / "file").c_str(), O_RDONLY | O_CLOEXEC));
    auto [server, client] = connect();
    if (wantKernel && !client.KernelSend()) {
      GTEST_SKIP() << "kernel TLS is not offered here: the kernel has no \"tls\" upper layer "
                      "protocol (CONFIG_TLS) or OpenSSL was built without it";
    }
    std::string got;
    std::thread reading([&] {
      char buf[100000];
      for (;;) {
        auto n = server.Read(buf, in(kTlsPatience));
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
    });
    auto sent = client.SendFile(file.get(), 3, size - 3, in(kTlsPatience));
    EXPECT_TRUE(sent) << sent.error().message;
    EXPECT_TRUE(client.Close(in(kTlsPatience)));
    reading.join();
    EXPECT_TRUE(got == content.substr(3)) << "got " << got.size() << " of " << size - 3;
  }
};

TEST_F(SyncTlsTcp, SendFileIsByteIdenticalOverTcp) { sendAndCompare(false); }

TEST_F(SyncTlsTcp, KernelTlsSendsTheFileByteForByte) { sendAndCompare(true); }

}  // namespace
}  // namespace lumodesk::sync
