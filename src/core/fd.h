// File descriptors: single ownership, writing everything, and waiting with a deadline. The one
// home of these for every module, so that no path forgets a close() or a retry on EINTR.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.h"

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

using Deadline = std::chrono::steady_clock::time_point;

// Writes all of data to a blocking descriptor (a file, a pipe), retrying after signals: 0, or the
// errno of the failed write.
int WriteAll(int fd, std::string_view data);

// Writes all of bytes to a socket, with MSG_NOSIGNAL: a peer that has gone fails the write with
// EPIPE instead of ending the process. flags are added to each send (MSG_MORE: more follows at
// once). Without a deadline the socket is expected to block, and an SO_SNDTIMEO that runs out
// fails the write; with one, the socket's mode does not matter: the write waits for room until
// the deadline. Errors as SocketWriteError tells them.
Status SendAll(int sock, std::string_view bytes, std::optional<Deadline> deadline = std::nullopt,
               int flags = 0);

// What the socket writes return besides 0 and an errno.
inline constexpr int kWriteTimedOut = -1;  // the deadline passed before everything was written
inline constexpr int kFileEnded = -2;      // SendFileAll: the file ended before length bytes

// Moves length bytes of file, from offset on (advanced by what went), into sock with sendfile(2):
// the kernel moves the pages, nothing is copied through this process. Waits for room like
// SendAll; with a deadline the socket must be non-blocking, as sendfile takes no flags, and it
// has no MSG_NOSIGNAL either: the caller ignores SIGPIPE. 0 when all went, kWriteTimedOut,
// kFileEnded, or the errno of the failed call, which does not tell whether the file or the
// socket failed.
int SendFileAll(int sock, int file, off_t& offset, uint64_t length,
                std::optional<Deadline> deadline = std::nullopt);

// Moves length bytes of file, from offset on (advanced by what went), into the non-blocking sock
// with as few sendfile(2) calls as the socket's buffer allows: each call moves what fits, and a
// full buffer is waited on. Fails with kWriteTimedOut only when no byte could be moved for stall,
// however long the whole takes; moved (when given) is called with the running total after every
// call that moved bytes. Results as SendFileAll.
int SendFileStreaming(int sock, int file, off_t& offset, uint64_t length,
                      std::chrono::milliseconds stall,
                      const std::function<void(uint64_t moved)>& moved = {});

// The error of a failed socket write, as peers and logs know it: "write: i/o timeout" when the
// time ran out (kWriteTimedOut, or the EAGAIN of an SO_SNDTIMEO), else "write: <reason>".
Error SocketWriteError(int err);

// Waits until fd is ready for events (POLLIN, POLLOUT ...) or the deadline passes (no deadline:
// no limit): 0 when ready (an error or hang-up on fd counts as ready, the next call reports it),
// ETIMEDOUT when the deadline passed, else the errno of poll.
int PollUntil(int fd, short events, std::optional<Deadline> deadline);

}  // namespace lumodesk
