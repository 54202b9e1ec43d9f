#include "core/fd.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumodesk {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close fails; it must not be closed twice.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int PollUntil(int fd, short events, std::optional<Deadline> deadline) {
  for (;;) {
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Deadline::clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      waitMs = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, waitMs);
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
    // A time-out or a signal: the deadline check above decides.
  }
}

}  // namespace lumodesk
