// Every unit test that opens a socket runs in a private network namespace with only a loopback
// interface, so that no test can reach a real network, whatever it starts. Root enters one
// directly; anyone else through a user namespace of their own (as root inside it). Where neither
// is possible, the tests that need a network are left out and the rest still run.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

// Test suites that open sockets; without a private network they do not run.
constexpr const char* kNetworkSuites =
    "Http*:LanDial*:UdpDiscoveryNetns*:SyncPeerNamespace*:SyncNet*";

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A user namespace in which this user is root, so that it may own a network namespace.
bool enterUserNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's main does: the servers and senders under test write files with sendfile(2),
  // which raises SIGPIPE on a connection the other side has left.
  std::signal(SIGPIPE, SIG_IGN);
  auto& env = lumodesk::testing::Env();
  env.realRoot = ::geteuid() == 0;
  // Before any thread exists: namespaces belong to threads, and later threads inherit this one.
  env.privateNetwork = (env.realRoot || enterUserNamespace()) && enterPrivateNetwork();
  // A network namespace does not cover the system bus, whose socket is a file: a test that
  // starts mDNS would otherwise have the machine's own avahi-daemon announce it on the real
  // network. Tests that want a daemon bring a private bus and name it.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumodesk-unit-tests-no-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  if (!env.privateNetwork) {
    std::fprintf(stderr, "no private network namespace could be made: leaving out %s\n",
                 kNetworkSuites);
    std::string& filter = ::testing::GTEST_FLAG(filter);
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string(kNetworkSuites);
  }
  return RUN_ALL_TESTS();
}
