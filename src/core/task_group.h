// Background tasks that their owner stops and waits for, instead of detached threads: each runs
// on a thread of its own with a stop token, and StopAndJoin fires every token and joins every
// thread. A task must give up soon after its token fires.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace lumodesk {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { StopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new thread; false, and fn not run, once StopAndJoin has begun. Threads of
  // tasks that have ended are joined here, so they do not pile up.
  bool Spawn(std::function<void(std::stop_token)> fn);
  // Fires every task's stop token and waits for all of them. Later Spawns are refused.
  void StopAndJoin();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;  // guarded by mu_
  bool stopped_ = false;   // guarded by mu_
};

}  // namespace lumodesk
