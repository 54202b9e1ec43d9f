// DialLanTCP with real sockets. The dialling runs in a child copy of this test binary inside a
// private network namespace made for it (unshare --net), with interfaces named like a laptop's, so
// the host's own network is never touched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/process.h"
#include "netns_support.h"
#include "sync/net/lan_address.h"
#include "sync/net/lan_dial.h"
#include "sync/net/lan_interfaces.h"

namespace lumodesk::sync {
namespace {

using std::chrono::milliseconds;

constexpr const char* kChildTest = "LanDialNamespace.DISABLED_DialInsidePrivateNamespace";

using lumodesk::testing::ip;

int intOption(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(fd, level, name, &value, &len);
  return value;
}

// What the listener saw of an accepted connection: the dialler's address.
std::string acceptPeer(int listener) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd < 0) return "accept failed";
  close(fd);
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(peer.sin_port));
}

// Runs only as the child started below; a disabled test never runs in a normal pass.
TEST(LanDialNamespace, DISABLED_DialInsidePrivateNamespace) {
  auto before = EnumerateInterfaces();
  ASSERT_EQ(before.size(), 1u) << "not a fresh network namespace; refusing to configure it";
  ASSERT_EQ(before[0].iface.name, "lo") << "not a fresh network namespace";

  // wlan0 and eth0 are this machine's LAN; the peer addresses sit on the veth ends, which never
  // count as LAN interfaces.
  ip({"link", "set", "lo", "up"});
  ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "veth-w"});
  ip({"link", "add", "eth0", "type", "veth", "peer", "name", "veth-e"});
  ip({"addr", "add", "192.168.1.20/24", "dev", "wlan0"});
  ip({"addr", "add", "10.0.0.2/24", "dev", "eth0"});
  ip({"addr", "add", "192.168.1.44/32", "dev", "veth-w"});
  ip({"addr", "add", "10.0.0.9/32", "dev", "veth-e"});
  for (const char* dev : {"wlan0", "veth-w", "eth0", "veth-e"}) ip({"link", "set", dev, "up"});
  ASSERT_EQ(GetLocalIPAddress(EnumerateInterfaces()), "192.168.1.20");

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t len = sizeof any;
  getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);
  int port = ntohs(any.sin_port);

  struct Case {
    std::string host, localIP;
  } cases[] = {
      {"192.168.1.44", "192.168.1.20"},
      {"http://10.0.0.9:1/info", "10.0.0.2"},
  };
  for (const auto& c : cases) {
    auto conn =
        DialLanTCP(c.host, port, milliseconds(2000), EnumerateInterfaces(), ResolveWithSystem);
    ASSERT_TRUE(conn) << c.host << ": " << conn.error().message;
    std::string local = conn->LocalAddress();
    std::printf("dial %s -> local %s\n", c.host.c_str(), local.c_str());
    EXPECT_TRUE(local.starts_with(c.localIP + ":")) << c.host << " bound to " << local;
    EXPECT_EQ(acceptPeer(listener), local) << c.host;
    int fd = conn->Fd();
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 30);
  }

  // A local address that this machine does not have cannot be bound: the unbound attempt follows.
  InterfaceSnapshot stale;
  stale.iface = {.index = 9, .mtu = 1500, .name = "wlan0", .hardwareAddr = "", .flags = kFlagUp};
  stale.addrs.push_back({IPAddr::V4(192, 168, 77, 5), IPAddr::V4(255, 255, 255, 0)});
  std::vector<InterfaceSnapshot> staleList = {stale};
  auto fallback = DialLanTCP("127.0.0.1", port, milliseconds(2000), staleList, ResolveWithSystem);
  ASSERT_TRUE(fallback) << fallback.error().message;
  std::printf("dial 127.0.0.1 (stale 192.168.77.5) -> local %s\n",
              fallback->LocalAddress().c_str());
  EXPECT_TRUE(fallback->LocalAddress().starts_with("127.0.0.1:"));
  acceptPeer(listener);

  // A host text that is no clean address is resolved by the resolver given, once for both
  // attempts; loose numeric forms stay unresolved rather than being read as octal.
  HostResolver named = [](const std::string& host) {
    return host == "box" ? std::vector<IPAddr>{IPAddr::V4(127, 0, 0, 1)} : std::vector<IPAddr>{};
  };
  auto viaName = DialLanTCP("box", port, milliseconds(2000), EnumerateInterfaces(), named);
  ASSERT_TRUE(viaName) << viaName.error().message;
  EXPECT_EQ(viaName->RemoteAddress(), "127.0.0.1:" + std::to_string(port));
  acceptPeer(listener);
  auto octal = DialLanTCP("192.168.01.44", port, milliseconds(2000), EnumerateInterfaces(),
                          ResolveWithSystem);
  ASSERT_FALSE(octal) << "connected to " << octal->RemoteAddress();
  EXPECT_EQ(octal.error().message, "dial 192.168.01.44:" + std::to_string(port) +
                                       ": lookup 192.168.01.44: no IPv4 address found");

  close(listener);
  auto refused = DialLanTCP("192.168.1.44", port, milliseconds(2000), EnumerateInterfaces(),
                            ResolveWithSystem);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "dial 192.168.1.44:" + std::to_string(port) + ": connection refused");

  // Nothing answers on the wlan0 link, so both attempts run out of time.
  auto silent =
      DialLanTCP("192.168.1.99", 8922, milliseconds(300), EnumerateInterfaces(), ResolveWithSystem);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "dial 192.168.1.99:8922: connection timed out");

  // A stop ends a connect to a silent address at once, without the second attempt; the time-out
  // is long enough that only the stop can explain the error.
  std::stop_source stopper;
  std::thread fire([&stopper] {
    std::this_thread::sleep_for(milliseconds(200));
    stopper.request_stop();
  });
  auto stopped = DialLanTCP("192.168.1.99", 8922, milliseconds(30'000), EnumerateInterfaces(),
                            ResolveWithSystem, stopper.get_token());
  fire.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "dial 192.168.1.99:8922: operation canceled");
}

TEST(LanDialNamespace, DialLanTCPBindsToTheInterfaceOnThePeersSubnet) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  auto out = RunAndWait({"unshare", "--net", "--", exe, "--gtest_also_run_disabled_tests",
                         std::string("--gtest_filter=") + kChildTest, "--gtest_color=no"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exitCode, 0) << out->output;
  EXPECT_NE(out->output.find("[  PASSED  ] 1 test"), std::string::npos) << out->output;
  EXPECT_NE(out->output.find("dial 192.168.1.44 -> local 192.168.1.20:"), std::string::npos)
      << out->output;
  EXPECT_NE(out->output.find("dial http://10.0.0.9:1/info -> local 10.0.0.2:"), std::string::npos)
      << out->output;
  std::istringstream lines(out->output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("dial ")) std::printf("  %s\n", line.c_str());
  }
}

}  // namespace
}  // namespace lumodesk::sync
