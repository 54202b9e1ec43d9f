// Registration between two devices over real sockets. The exchange runs in a child copy of this
// test binary inside a network namespace made for it (unshare --net), where wlan0 is this
// laptop's Wi-Fi and the other end of its veth pair holds the peer's address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "core/process.h"
#include "http/client.h"
#include "netns_support.h"
#include "sync/net/lan_interfaces.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_server/peer_server.h"
#include "sync_testing.h"

namespace lumodesk::sync {
namespace {

constexpr const char* kRegisterChildTest =
    "SyncPeerNamespace.DISABLED_RegisterInsidePrivateNamespace";

using lumodesk::testing::ip;

// A listener on 192.168.1.44 that answers each connection with a fixed text (or not at all) and
// keeps what it read.
struct RawPeer {
  int fd = -1;
  int port = 0;
  RawPeer() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.44", &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RawPeer() { close(fd); }
  // Accepts one connection, reads the request head and answers; returns the head.
  std::string serveOnce(const std::string& answer) {
    int c = accept(fd, nullptr, nullptr);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    (void)!write(c, answer.data(), answer.size());
    close(c);
    return head;
  }
};

// Runs only as the child started below; a disabled test never runs in a normal pass.
TEST(SyncPeerNamespace, DISABLED_RegisterInsidePrivateNamespace) {
  auto before = EnumerateInterfaces();
  ASSERT_EQ(before.size(), 1u) << "not a fresh network namespace; refusing to configure it";
  ip({"link", "set", "lo", "up"});
  ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "veth-w"});
  ip({"addr", "add", "192.168.1.20/24", "dev", "wlan0"});
  ip({"addr", "add", "192.168.1.44/32", "dev", "veth-w"});
  for (const char* dev : {"wlan0", "veth-w"}) ip({"link", "set", dev, "up"});

  const PeerClient me{"Studio PC", model::DevicePlatform::kLinux, 8930, {}};

  // A real peer server that sees the network as the peer at 192.168.1.44 does.
  {
    std::mutex mu;
    std::vector<model::PeerDevice> seen;
    ServerCallbacks callbacks;
    callbacks.onPeerDiscovered = [&](const model::PeerDevice& p) {
      std::lock_guard lock(mu);
      seen.push_back(p);
    };
    PeerServer peer(0, "Pixel", model::DevicePlatform::kAndroid, callbacks,
                    test::FixedEnv({test::Nic("wlan0", {"192.168.1.44/24"})}));
    ASSERT_TRUE(peer.Start());
    auto st = me.RegisterWithPeer("http://192.168.1.44/", peer.Port());
    ASSERT_TRUE(st) << st.error().message;
    peer.Stop();
    std::lock_guard lock(mu);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(model::ToJson(seen[0]).dump(),
              R"({"id":"192.168.1.20:8930","name":"Studio PC","host":"192.168.1.20","port":8930,)"
              R"("platform":"LINUX","platformLabel":"Linux","isOnline":true,"isTrusted":false,)"
              R"("candidateHosts":["192.168.1.20"],"lastSeen":)" +
                  std::to_string(seen[0].lastSeen) +
                  R"(,"fingerprint":"","shortFingerprint":"","identityStatus":"none"})");
    std::printf("registered as %s\n", seen[0].id.c_str());
  }

  RawPeer raw;
  // The request as it goes on the wire, sent from the Wi-Fi address.
  {
    auto result = std::async(std::launch::async,
                             [&] { return me.RegisterWithPeer("192.168.1.44", raw.port); });
    std::string head = raw.serveOnce("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
    EXPECT_TRUE(result.get());
    EXPECT_EQ(head,
              "POST /peer/register HTTP/1.1\r\nHost: 192.168.1.44:" + std::to_string(raw.port) +
                  "\r\nX-Sender-Name: Studio+PC\r\nX-Sender-Platform: LINUX\r\n"
                  "X-Sender-Host: 192.168.1.20\r\nX-Sender-Port: 8930\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
  }
  {
    auto result = std::async(std::launch::async,
                             [&] { return me.RegisterWithPeer("192.168.1.44", raw.port); });
    raw.serveOnce("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    auto st = result.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "peer register returned HTTP 403");
  }
  // A peer that accepts and never answers: a stop cuts the exchange at once rather than at its
  // deadline, which would read "i/o timeout".
  {
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
      return me.RegisterWithPeer("192.168.1.44", raw.port, stop.get_token());
    });
    int c = accept(raw.fd, nullptr, nullptr);
    // Once the request has arrived, the client waits for the answer.
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    stop.request_stop();
    auto st = result.get();
    close(c);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "read response: unexpected EOF");
    std::stop_source stopped;
    stopped.request_stop();
    auto early = me.RegisterWithPeer("192.168.1.44", raw.port, stopped.get_token());
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, "peer register: stopped");
  }
  close(raw.fd);
  raw.fd = -1;
  auto refused = me.RegisterWithPeer("192.168.1.44", raw.port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "dial 192.168.1.44:" + std::to_string(raw.port) + ": connection refused");
}

TEST(SyncPeerNamespace, RegistrationReachesThePeerFromTheWifiAddress) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  auto out = RunAndWait({"unshare", "--net", "--", exe, "--gtest_also_run_disabled_tests",
                         std::string("--gtest_filter=") + kRegisterChildTest, "--gtest_color=no"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exitCode, 0) << out->output;
  EXPECT_NE(out->output.find("[  PASSED  ] 1 test"), std::string::npos) << out->output;
  EXPECT_NE(out->output.find("registered as 192.168.1.20:8930"), std::string::npos) << out->output;
}

}  // namespace
}  // namespace lumodesk::sync
