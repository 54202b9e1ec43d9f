// The bounds of the beacon listener, on an injected clock: the reply and registration queues and
// the memory of past registrations.
#include "sync/discovery/udp_discovery.h"

#include <gtest/gtest.h>

#include <string>

#include "sync/discovery/limits.h"

namespace lumodesk::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const MonotonicClock::time_point t0{seconds(1000)};

std::string addr(size_t i) {
  return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256);
}

TEST(UdpDiscoveryBounds, OneRegistrationPerIntervalPerAddress) {
  // Announcements from one address at 0 s, 3 s and 9 s: registrations at 0 s and 9 s only.
  RegisterPacer pacer;
  struct Step {
    milliseconds at;
    std::string address;
    bool due;
  } steps[] = {
      {milliseconds(0), "192.168.1.44", true},
      {milliseconds(0), "192.168.1.45", true},  // addresses are paced apart
      {milliseconds(3000), "192.168.1.44", false},
      {milliseconds(8000), "192.168.1.44", false},  // exactly the interval is not past it
      {milliseconds(9000), "192.168.1.44", true},
      {milliseconds(9000), "192.168.1.45", true},
      {milliseconds(12000), "192.168.1.44", false},
  };
  for (const auto& s : steps) {
    bool due = pacer.Due(s.address, t0 + s.at);
    EXPECT_EQ(due, s.due) << s.address << " at " << s.at.count();
    if (due) {
      EXPECT_TRUE(pacer.Record(s.address, t0 + s.at));
    }
  }
  EXPECT_EQ(pacer.Size(), 2u);
}

TEST(UdpDiscoveryBounds, RegistrationMemoryForgetsOldEntriesOnlyWhenLarge) {
  RegisterPacer pacer;
  // Below the threshold, old entries stay: a real LAN's peers are never forgotten.
  for (size_t i = 0; i < 10; ++i) ASSERT_TRUE(pacer.Record(addr(i), t0));
  ASSERT_TRUE(pacer.Record("192.168.1.44", t0 + seconds(60)));
  EXPECT_EQ(pacer.Size(), 11u);

  // Past the threshold, a new address sweeps out everything older than the interval.
  for (size_t i = 10; i < kRegisterMemoryPruneAbove - 1; ++i) {
    ASSERT_TRUE(pacer.Record(addr(i), t0));
  }
  ASSERT_EQ(pacer.Size(), kRegisterMemoryPruneAbove);
  ASSERT_TRUE(pacer.Record("192.168.1.45", t0 + seconds(60) + milliseconds(1)));
  EXPECT_EQ(pacer.Size(), 2u);  // 192.168.1.44 is not older than the interval
  EXPECT_FALSE(pacer.Due("192.168.1.44", t0 + seconds(61)));
  EXPECT_TRUE(pacer.Due(addr(0), t0 + seconds(61)));
}

TEST(UdpDiscoveryBounds, RegistrationMemoryIsCappedWithinOneInterval) {
  RegisterPacer pacer;
  // A flood of distinct addresses inside one interval fills the memory to its cap and no further.
  size_t accepted = 0;
  for (size_t i = 0; i < kRegisterMemoryMax + 100; ++i) {
    accepted += pacer.Record(addr(i), t0 + milliseconds(i % 1000)) ? 1 : 0;
  }
  EXPECT_EQ(accepted, kRegisterMemoryMax);
  EXPECT_EQ(pacer.Size(), kRegisterMemoryMax);
  // An address already known is still updated, and is then not due.
  EXPECT_TRUE(pacer.Record(addr(5), t0 + seconds(2)));
  EXPECT_FALSE(pacer.Due(addr(5), t0 + seconds(3)));
  // A refused address stays due, so its next announcement asks again.
  EXPECT_TRUE(pacer.Due(addr(kRegisterMemoryMax + 1), t0 + seconds(3)));
  // Once the interval has passed, the flood is forgotten in one sweep.
  EXPECT_TRUE(pacer.Record("192.168.1.44", t0 + seconds(12)));
  EXPECT_EQ(pacer.Size(), 1u);
}

}  // namespace
}  // namespace lumodesk::sync
