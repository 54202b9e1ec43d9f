// The one environment Wi-Fi Drop is given: its cached view of the interfaces, shared by copies and
// aged on the environment's own clock, and the system's parts where none are given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "sync/net/env.h"
#include "sync_testing.h"

namespace lumodesk::sync {
namespace {

using std::chrono::milliseconds;

struct CountingMachine {
  std::atomic<int> looks{0};
  std::atomic<int64_t> clockMs{5'000'000};
  std::vector<InterfaceSnapshot> system = test::Laptop("192.168.1.20/24");

  Env env() {
    Env::Parts parts = test::FixedParts({});
    parts.interfaces = [this] {
      ++looks;
      return system;
    };
    parts.monotonicNow = [this] {
      return MonotonicClock::time_point(milliseconds(clockMs.load()));
    };
    parts.wallNowMs = [] { return int64_t{1'700'000'000'123}; };
    return Env(parts);
  }
};

TEST(SyncEnv, ViewIsReusedForItsAgeOnTheEnvironmentsClockAndSharedByCopies) {
  CountingMachine machine;
  const Env env = machine.env();
  const Env copy = env;  // as handed to discovery and the peer server

  auto first = env.View();
  EXPECT_EQ(machine.looks.load(), 1);
  EXPECT_EQ(first->primary, "192.168.1.20");
  EXPECT_TRUE(first->own.contains("192.168.1.20"));
  EXPECT_TRUE(first->own.contains("127.0.0.1"));

  machine.clockMs += kInterfaceViewMaxAge.count() - 1;
  EXPECT_EQ(copy.View(), first) << "a copy reuses the view while it is young";
  EXPECT_EQ(machine.looks.load(), 1);

  machine.clockMs += 1;
  auto second = copy.View();
  EXPECT_NE(second, first) << "a view as old as the limit is taken again";
  EXPECT_EQ(machine.looks.load(), 2);
  EXPECT_EQ(env.View(), second) << "and the original sees the copy's";

  // A fresh view replaces the cached one at once, e.g. when the address changed.
  machine.system = test::Laptop("10.0.0.7/24");
  auto fresh = env.FreshView();
  EXPECT_EQ(fresh->primary, "10.0.0.7");
  EXPECT_EQ(copy.View(), fresh);

  // A clock that went back cannot make a view young for ever.
  machine.clockMs -= 10'000;
  EXPECT_NE(env.View(), fresh);
  EXPECT_EQ(machine.looks.load(), 4);

  EXPECT_EQ(env.WallNowMs(), 1'700'000'000'123);
  EXPECT_EQ(env.Interfaces().size(), 2u) << "Interfaces always looks afresh";
  EXPECT_EQ(machine.looks.load(), 5);
}

TEST(SyncEnvSystem, EmptyPartsAreTheSystems) {
  const Env env;
  EXPECT_TRUE(static_cast<bool>(env.Resolver())) << "always callable";
  EXPECT_TRUE(env.Resolver()("").empty());
  const auto before = MonotonicClock::now();
  EXPECT_GE(env.MonotonicNow(), before);
  EXPECT_GT(env.WallNowMs(), 1'600'000'000'000);
  // The private network of the tests has at least its loopback interface.
  EXPECT_TRUE(env.View()->own.contains("127.0.0.1"));
}

}  // namespace
}  // namespace lumodesk::sync
