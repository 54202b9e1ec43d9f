// File descriptors: single ownership, writing everything, and waiting with a deadline. The one
// home of these for every module, so that no path forgets a close() or a retry on EINTR.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

namespace lumodesk {

// Owns one descriptor and closes it when destroyed or reset. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership; the caller closes the descriptor.
  int release() { return std::exchange(fd_, -1); }
  // Closes the owned descriptor (if any) and takes fd.
  void reset(int fd = -1);
  // Closes now and reports the close's own failure (0 or errno), which matters after writes:
  // a file system may report a lost write only here.
  int close();

 private:
  int fd_ = -1;
};

// Writes all of data to a blocking descriptor, retrying after signals: 0, or the errno of the
// failed write.
int WriteAll(int fd, std::string_view data);

using Deadline = std::chrono::steady_clock::time_point;

// Waits until fd is ready for events (POLLIN, POLLOUT ...) or the deadline passes (no deadline:
// no limit): 0 when ready (an error or hang-up on fd counts as ready, the next call reports it),
// ETIMEDOUT when the deadline passed, else the errno of poll.
int PollUntil(int fd, short events, std::optional<Deadline> deadline);

}  // namespace lumodesk
