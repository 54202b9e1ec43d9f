/*
 * Spawn reaps finished tasks while registering a new one, and StopAndJoin takes the whole list.
 * Both join threads only after releasing mu_, so a task may call Spawn while others are being
 * joined.
 */
#include "core/task_group.h"

namespace lumodesk {

bool TaskGroup::Spawn(std::function<void(std::stop_token)> fn) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::jthread([fn = std::move(fn), done](std::stop_token stop) {
                        fn(stop);
                        // done is set only after fn returns, so a reaped task's thread has at most
                        // its last steps left.
                        done->store(true);
                      }),
                      done});
  }
  // Joined outside the lock; these threads have ended or are about to.
  finished.clear();
  return true;
}

void TaskGroup::StopAndJoin() {
  std::list<Task> running;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    running.swap(tasks_);
  }
  for (auto& task : running) task.thread.request_stop();
  running.clear();  // jthread joins
}

}  // namespace lumodesk
