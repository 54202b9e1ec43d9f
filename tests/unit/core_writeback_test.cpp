// The early writeback of a file that arrives in one pass: which stretches start, which older
// ones are waited for, and that nothing is asked twice or skipped however the file grows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/writeback.h"

namespace lumodesk {
namespace {

using Steps = std::vector<WritebackStep>;

TEST(CoreWriteback, PlansEachCompleteStretchOnceAndWaitsTwoBehind) {
  struct Case {
    const char* what;
    int64_t started, end;
    Steps steps;
    int64_t nowStarted;
  };
  constexpr int64_t S = 8;
  const Case cases[] = {
      {"nothing yet", 0, 0, {}, 0},
      {"less than a stretch", 0, S - 1, {}, 0},
      {"exactly one stretch", 0, S, {{0, -1}}, S},
      {"the second has no older one to wait for", S, 2 * S + 3, {{S, -1}}, 2 * S},
      {"the third waits for the first", 2 * S, 3 * S, {{2 * S, 0}}, 3 * S},
      {"a big jump plans every stretch in order",
       0,
       4 * S + 1,
       {{0, -1}, {S, -1}, {2 * S, 0}, {3 * S, S}},
       4 * S},
      {"a file that ends mid-stretch leaves that stretch to the final sync",
       3 * S,
       4 * S - 1,
       {},
       3 * S},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WritebackPlan plan = PlanWriteback(c.started, c.end, S);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_EQ(plan.started, c.nowStarted);
  }
}

// Growing a file in uneven steps covers every complete stretch exactly once, in order.
TEST(CoreWriteback, UnevenGrowthCoversEveryStretchOnce) {
  constexpr int64_t S = 1000;
  int64_t started = 0;
  std::vector<int64_t> starts, waits;
  for (int64_t end : {1, 999, 1000, 1001, 4500, 4501, 9999, 10000, 10000, 23456}) {
    const WritebackPlan plan = PlanWriteback(started, end, S);
    for (const auto& step : plan.steps) {
      starts.push_back(step.start);
      if (step.wait >= 0) waits.push_back(step.wait);
    }
    started = plan.started;
  }
  std::vector<int64_t> wantStarts, wantWaits;
  for (int64_t off = 0; off + S <= 23456; off += S) wantStarts.push_back(off);
  for (int64_t off = 0; off + 3 * S <= 23456; off += S) wantWaits.push_back(off);
  EXPECT_EQ(starts, wantStarts);
  EXPECT_EQ(waits, wantWaits);
  EXPECT_EQ(started, 23000);
}

}  // namespace
}  // namespace lumodesk
