// The speed and time left of a transfer from byte counts at made-up moments, and the record keys
// that carry them (written only when set, so a plain record reads as before).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "model/records.h"
#include "model/transfer_rate.h"

namespace lumodesk::model {
namespace {

using std::chrono::milliseconds;
using TimePoint = TransferRate::TimePoint;

TEST(TransferRate, SpeedAndTimeLeftFromCountsAtMoments) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int64_t>> counts;  // (ms since the start, bytes in all)
    int64_t total;
    int64_t speed;
    std::optional<int64_t> left;
  } cases[] = {
      {"nothing measured yet", {}, 1000, 0, std::nullopt},
      {"counts closer than a sample are no speed yet",
       {{100, 500}, {200, 900}},
       10'000,
       0,
       std::nullopt},
      {"a steady megabyte a second",
       {{500, 500'000}, {1000, 1'000'000}, {1500, 1'500'000}},
       10'000'000,
       1'000'000,
       9},
      {"time left rounds up", {{1000, 3000}}, 10'000, 3000, 3},
      {"all there: nothing left", {{1000, 10'000}}, 10'000, 10'000, 0},
      {"total unknown: no time left", {{1000, 5000}}, 0, 5000, std::nullopt},
      {"a stall brings the speed down, not to zero at once",
       {{1000, 1000}, {2000, 1000}},
       5000,
       607,
       7},
      {"a count that goes back is ignored",
       {{1000, 2000}, {1500, 1000}, {2000, 4000}},
       8000,
       2000,
       2},
  };
  for (const auto& c : cases) {
    TransferRate rate;
    const TimePoint start{};
    rate.Start(start);
    for (auto [ms, bytes] : c.counts) rate.Update(start + milliseconds(ms), bytes);
    EXPECT_EQ(rate.BytesPerSecond(), c.speed) << c.what;
    EXPECT_EQ(rate.SecondsLeft(c.total), c.left) << c.what;
  }
}

TEST(TransferRate, SmoothsBurstsAndFollowsAChangeOfSpeed) {
  TransferRate rate;
  const TimePoint start{};
  rate.Start(start, 1000);  // a resumed file: what was there before does not count as speed
  int64_t bytes = 1000;
  int ms = 0;
  // A steady 1 MB/s, then one burst of 4 MB in half a second.
  for (int i = 0; i < 10; ++i) rate.Update(start + milliseconds(ms += 500), bytes += 500'000);
  EXPECT_EQ(rate.BytesPerSecond(), 1'000'000);
  rate.Update(start + milliseconds(ms += 500), bytes += 4'000'000);
  const int64_t afterBurst = rate.BytesPerSecond();
  EXPECT_GT(afterBurst, 1'000'000);
  EXPECT_LT(afterBurst, 4'000'000) << "one burst must not set the speed";
  // Then 2 MB/s for ten seconds: the figure settles there.
  for (int i = 0; i < 20; ++i) rate.Update(start + milliseconds(ms += 500), bytes += 1'000'000);
  EXPECT_NEAR(static_cast<double>(rate.BytesPerSecond()), 2'000'000, 20'000);
}

TEST(TransferRate, RecordKeysOnlyWhenSet) {
  TransferRate rate;
  rate.Start(TimePoint{});
  rate.Update(TimePoint{} + milliseconds(1000), 250);
  TransferProgress running = ProgressUnderWay("a.bin", 250, 1000, 0.25, "Sending", rate);
  running.fileIndex = 3;
  running.fileCount = 12;
  running.transferId = "s4";
  EXPECT_EQ(EncodeJson(ToJson(running)),
            R"({"fileName":"a.bin","bytesTransferred":250,"totalBytes":1000,"percentage":0.25,)"
            R"("isCompleted":false,"isError":false,"message":"Sending","bytesPerSecond":250,)"
            R"("secondsLeft":3,"fileIndex":3,"fileCount":12,"transferId":"s4"})");
  // No speed yet: neither speed nor time left.
  EXPECT_FALSE(ToJson(ProgressUnderWay("a.bin", 0, 1000, 0, "Sending", TransferRate()))
                   .contains("secondsLeft"));
  EXPECT_EQ(EncodeJson(ToJson(ProgressCancelled("a.bin", 500, 1000, "Cancelled by Pixel"))),
            R"({"fileName":"a.bin","bytesTransferred":500,"totalBytes":1000,"percentage":0.5,)"
            R"("isCompleted":false,"isError":true,"message":"Cancelled by Pixel",)"
            R"("isCancelled":true})");
}

}  // namespace
}  // namespace lumodesk::model
