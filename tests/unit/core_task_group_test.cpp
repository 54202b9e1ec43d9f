#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/task_group.h"

namespace lumodesk {
namespace {

TEST(TaskGroup, StopFiresEveryTokenJoinsAllAndRefusesNewTasks) {
  std::atomic<int> ended{0};
  TaskGroup group;
  // Tasks that end only when told to.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.Spawn([&ended](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait(lock, stop, [] { return false; });
      ++ended;
    }));
  }
  // Short tasks are reaped as later ones start.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.Spawn([&ended](std::stop_token) { ++ended; }));
  group.StopAndJoin();
  EXPECT_EQ(ended.load(), 53);
  EXPECT_FALSE(group.Spawn([&ended](std::stop_token) { ++ended; }));
  group.StopAndJoin();
  EXPECT_EQ(ended.load(), 53);
}

}  // namespace
}  // namespace lumodesk
