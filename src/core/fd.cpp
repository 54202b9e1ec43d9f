#include "core/fd.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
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

namespace {

// One sendfile call moves at most about 2 GiB; larger ranges take several.
constexpr uint64_t kMaxSendfileCall = 1u << 30;

// The one loop of every write that must go out whole. call(left) makes one write of at most left
// bytes and returns what it moved, or -1 with errno set; moving nothing means the source ran dry
// (sendfile at the end of a file). A write that would block waits for room until the deadline;
// without one, that is the failure (EAGAIN) the caller reads.
template <typename Call>
int writeLoop(int fd, uint64_t left, std::optional<Deadline> deadline, Call call) {
  while (left > 0) {
    const ssize_t n = call(left);
    if (n > 0) {
      left -= static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return kFileEnded;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
      if (int err = PollUntil(fd, POLLOUT, deadline); err != 0)
        return err == ETIMEDOUT ? kWriteTimedOut : err;
      continue;
    }
    return errno;
  }
  return 0;
}

// A plain write or send of zero bytes for a non-empty buffer has no meaning of its own; it is
// never seen, and read as a failed write rather than waited on again.
int unlessEnded(int result) { return result == kFileEnded ? EIO : result; }

}  // namespace

int WriteAll(int fd, std::string_view data) {
  return unlessEnded(writeLoop(fd, data.size(), std::nullopt, [&](uint64_t left) {
    return ::write(fd, data.data() + (data.size() - left), left);
  }));
}

Status SendAll(int sock, std::string_view bytes, std::optional<Deadline> deadline, int flags) {
  flags |= MSG_NOSIGNAL;
  // With a deadline the waiting is done by poll, never inside send.
  if (deadline) flags |= MSG_DONTWAIT;
  const int err = unlessEnded(writeLoop(sock, bytes.size(), deadline, [&](uint64_t left) {
    return ::send(sock, bytes.data() + (bytes.size() - left), left, flags);
  }));
  if (err != 0) return std::unexpected(SocketWriteError(err));
  return {};
}

int SendFileAll(int sock, int file, off_t& offset, uint64_t length,
                std::optional<Deadline> deadline) {
  return writeLoop(sock, length, deadline, [&](uint64_t left) {
    return ::sendfile(sock, file, &offset,
                      static_cast<size_t>(std::min<uint64_t>(left, kMaxSendfileCall)));
  });
}

int SendFileStreaming(int sock, int file, off_t& offset, uint64_t length,
                      std::chrono::milliseconds stall,
                      const std::function<void(uint64_t moved)>& moved) {
  uint64_t done = 0;
  Deadline lastMove = Deadline::clock::now();
  while (done < length) {
    const ssize_t n =
        ::sendfile(sock, file, &offset,
                   static_cast<size_t>(std::min<uint64_t>(length - done, kMaxSendfileCall)));
    if (n > 0) {
      done += static_cast<uint64_t>(n);
      lastMove = Deadline::clock::now();
      if (moved) moved(done);
      continue;
    }
    if (n == 0) return kFileEnded;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (int err = PollUntil(sock, POLLOUT, lastMove + stall); err != 0)
      return err == ETIMEDOUT ? kWriteTimedOut : err;
  }
  return 0;
}

Error SocketWriteError(int err) {
  if (err == kWriteTimedOut || err == EAGAIN || err == EWOULDBLOCK) {
    return Error{"write: i/o timeout"};
  }
  return Error{"write: " + ErrnoText(err)};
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
