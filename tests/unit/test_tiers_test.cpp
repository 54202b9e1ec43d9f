// The pure tier's promise, that none of its tests reaches a network, is kept by the process
// rather than by the tests: a socket of any family but AF_UNIX ends it, also when the code under
// test would have swallowed the error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_support.h"

namespace {

TEST(PureTier, OnlyUnixSocketsOpen) {
  if (!lumodesk::testing::Env().socketsSealed) {
    GTEST_SKIP() << "for the pure tier: LUMODESK_UNIT_TIER=pure, as `ctest -L pure` runs it";
  }
  struct Case {
    const char* what;
    int family;
    int type;
  } refused[] = {
      {"IPv4 stream", AF_INET, SOCK_STREAM},  {"IPv4 datagram", AF_INET, SOCK_DGRAM},
      {"IPv6 stream", AF_INET6, SOCK_STREAM}, {"netlink", AF_NETLINK, SOCK_RAW},
      {"packet", AF_PACKET, SOCK_DGRAM},
  };
  for (const auto& c : refused) {
    EXPECT_EXIT(::socket(c.family, c.type | SOCK_CLOEXEC, 0), ::testing::ExitedWithCode(3),
                "opened a network socket, which the pure tier forbids")
        << c.what;
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[0]);
  ::close(pair[1]);
  const int unixSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(unixSocket, 0);
  if (unixSocket >= 0) ::close(unixSocket);
}

}  // namespace
