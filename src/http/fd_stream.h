// A socket (blocking or not) as a Beast SyncReadStream, with an optional deadline for its reads and
// an optional limit on how long one read may wait for a byte; or, with a transport, the bytes that
// come through it under the same limits. Internal to the HTTP layer.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <chrono>
#include <optional>

#include "core/fd.h"
#include "http/transport.h"

namespace lumodesk::http::detail {

class FdStream {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FdStream(int fd) : fd_(fd) {}
  // Reads through the transport (which must outlive the stream) instead of the socket.
  explicit FdStream(Transport& transport) : fd_(transport.Fd()), transport_(&transport) {}
  void UseTransport(Transport* transport) { transport_ = transport; }

  // Reads fail with beast::error::timeout once the deadline has passed.
  void SetDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // Each read fails with beast::error::timeout when no byte arrives for this long.
  void SetReadIdleLimit(std::optional<std::chrono::milliseconds> limit) { idleLimit_ = limit; }

  // Waits until a byte (or the end of the stream) can be read, or the deadline passes.
  bool WaitReadable(Clock::time_point deadline) {
    if (transport_ != nullptr && transport_->Buffered()) return true;
    boost::system::error_code ec;
    return waitUntil(deadline, ec);
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    iovec iov[16];
    int count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < 16; ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = b.data();
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    return readv(iov, count, ec);
  }

  // Reads what the socket holds into iov, waiting (within the deadline and idle limit) only when
  // it holds nothing: a body that arrives faster than it is read costs one call per read, not a
  // poll and a read.
  std::size_t readv(iovec* iov, int count, boost::system::error_code& ec) {
    ec = {};
    if (deadline_ && Clock::now() >= *deadline_) {
      ec = boost::beast::error::timeout;
      return 0;
    }
    if (transport_ != nullptr) return readTransport(iov[0], ec);
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    for (;;) {
      // MSG_DONTWAIT: a blocking socket must not wait inside the call, past the limits. What is
      // no socket (a pipe in a test) is waited for first and then read.
      if (notSocket_ && !waitReadable(ec)) return 0;
      ssize_t n = notSocket_ ? ::readv(fd_, iov, count) : ::recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == ENOTSOCK && !notSocket_) {
        notSocket_ = true;
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!notSocket_ && !waitReadable(ec)) return 0;
        continue;
      }
      ec = boost::system::error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // One read of the transport into one buffer (Beast asks with one, or a first that matters).
  std::size_t readTransport(const iovec& iov, boost::system::error_code& ec) {
    Clock::time_point end = Clock::time_point::max();
    if (deadline_) end = *deadline_;
    if (idleLimit_) end = std::min(end, Clock::now() + *idleLimit_);
    auto got = transport_->Read(
        std::span<char>(static_cast<char*>(iov.iov_base), iov.iov_len),
        end == Clock::time_point::max() ? std::nullopt : std::optional<Deadline>(end));
    if (got && *got > 0) return *got;
    if (got) {
      ec = boost::asio::error::eof;
    } else if (got.error().message.ends_with("i/o timeout")) {
      ec = boost::beast::error::timeout;
    } else if (got.error().message.find("unexpected eof") != std::string::npos) {
      // Cut without the orderly end: to the reader, the message broke off.
      ec = boost::asio::error::eof;
    } else {
      ec = boost::asio::error::connection_reset;
    }
    return 0;
  }

  bool waitReadable(boost::system::error_code& ec) {
    Clock::time_point end = Clock::time_point::max();
    if (deadline_) end = *deadline_;
    if (idleLimit_) end = std::min(end, Clock::now() + *idleLimit_);
    return waitUntil(end, ec);
  }

  bool waitUntil(Clock::time_point end, boost::system::error_code& ec) {
    const int err = PollUntil(
        fd_, POLLIN,
        end == Clock::time_point::max() ? std::nullopt : std::optional<Clock::time_point>(end));
    if (err == 0) return true;
    ec = err == ETIMEDOUT ? boost::system::error_code(boost::beast::error::timeout)
                          : boost::system::error_code(err, boost::system::system_category());
    return false;
  }

  int fd_;
  Transport* transport_ = nullptr;
  bool notSocket_ = false;
  std::optional<Clock::time_point> deadline_;
  std::optional<std::chrono::milliseconds> idleLimit_;
};

}  // namespace lumodesk::http::detail
