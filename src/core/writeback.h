// Writing a large file to the disk while it still arrives. A received file must be durable
// before it is reported (fsync); left to the page cache, all of it would be written out by that
// last fsync, and the transfer would take the time of the wire plus the time of the disk. Asking
// the kernel to start each stretch's writes as soon as it is complete overlaps the two, so the
// final fsync waits only for the last stretch; waiting for the stretch before the previous one
// keeps the file's dirty pages to about two stretches, whatever its size.
#pragma once

#include <cstdint>
#include <vector>

namespace lumodesk {

inline constexpr int64_t kWritebackStretchBytes = 8 << 20;

// What to ask for when a file written from its start in one pass has grown from `started`
// (a multiple of stretch: the bytes whose writes were asked for already) to `end` bytes.
struct WritebackStep {
  int64_t start;      // the offset of the stretch whose writes begin now
  int64_t wait = -1;  // the offset of an older stretch to wait for first; -1 for none
  bool operator==(const WritebackStep&) const = default;
};
struct WritebackPlan {
  std::vector<WritebackStep> steps;
  int64_t started = 0;  // the new value of `started`
};
WritebackPlan PlanWriteback(int64_t started, int64_t end, int64_t stretch);

// Follows one file descriptor through PlanWriteback with sync_file_range. Failures are ignored:
// the fsync at the end reports what the disk refused, and a file system without support for
// early writeback simply leaves it all to that fsync.
class WritebackBehind {
 public:
  explicit WritebackBehind(int fd, int64_t stretch = kWritebackStretchBytes)
      : fd_(fd), stretch_(stretch) {}
  // The file now holds bytes [0, end).
  void Wrote(int64_t end);

 private:
  int fd_;
  int64_t stretch_;
  int64_t started_ = 0;
};

}  // namespace lumodesk
