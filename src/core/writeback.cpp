#include "core/writeback.h"

#include <fcntl.h>

namespace lumodesk {

WritebackPlan PlanWriteback(int64_t started, int64_t end, int64_t stretch) {
  WritebackPlan plan;
  plan.started = started;
  if (stretch <= 0) return plan;
  while (end - plan.started >= stretch) {
    // Two stretches behind the one that starts now: by the time it is waited for it has had a
    // whole stretch of arrival to reach the disk, so the wait is short unless the disk is the
    // slower side, and then it must be.
    plan.steps.push_back(
        {plan.started, plan.started >= 2 * stretch ? plan.started - 2 * stretch : -1});
    plan.started += stretch;
  }
  return plan;
}

void WritebackBehind::Wrote(int64_t end) {
  const WritebackPlan plan = PlanWriteback(started_, end, stretch_);
  for (const WritebackStep& step : plan.steps) {
    if (step.wait >= 0) {
      (void)::sync_file_range(
          fd_, step.wait, stretch_,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    (void)::sync_file_range(fd_, step.start, stretch_, SYNC_FILE_RANGE_WRITE);
  }
  started_ = plan.started;
}

}  // namespace lumodesk
