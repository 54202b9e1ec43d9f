// The write loops of core/fd.h over local socket pairs and temporary files: everything arrives
// whatever the kernel takes per call, and the failures read the same for every caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "test_support.h"

namespace lumodesk {
namespace {

using namespace std::chrono_literals;

// A connected pair of local stream sockets with a small send buffer, so that large writes take
// many calls and a reader that stays away fills it soon.
struct SocketPair {
  UniqueFd writer, reader;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    writer.reset(fds[0]);
    reader.reset(fds[1]);
    int small = 16 << 10;
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  void setNonBlocking() {
    ::fcntl(writer.get(), F_SETFL, ::fcntl(writer.get(), F_GETFL) | O_NONBLOCK);
  }
  void setSendTimeout(std::chrono::milliseconds limit) {
    timeval tv{0, static_cast<suseconds_t>(limit.count() * 1000)};
    ::setsockopt(writer.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  // Reads on a thread of its own until the writer's side is shut.
  std::thread readAll(std::string& out) {
    return std::thread([this, &out] {
      char buf[65536];
      ssize_t n;
      while ((n = ::read(reader.get(), buf, sizeof buf)) > 0) out.append(buf, n);
    });
  }
};

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(CoreFd, SendAllDeliversEveryByteInOrder) {
  const std::string data = pattern(3 << 20);
  struct Case {
    const char* name;
    bool nonBlocking;
    std::optional<Deadline> deadline;
    int flags;
  };
  const Case cases[] = {
      {"blocking, no deadline", false, std::nullopt, 0},
      {"blocking, deadline", false, Deadline::clock::now() + 60s, 0},
      {"non-blocking, deadline", true, Deadline::clock::now() + 60s, 0},
      {"non-blocking, deadline, more follows", true, Deadline::clock::now() + 60s, MSG_MORE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    if (c.nonBlocking) pair.setNonBlocking();
    std::string got;
    std::thread reader = pair.readAll(got);
    auto sent = SendAll(pair.writer.get(), data, c.deadline, c.flags);
    ::shutdown(pair.writer.get(), SHUT_WR);
    reader.join();
    EXPECT_TRUE(sent.has_value()) << sent.error().message;
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
  }
}

TEST(CoreFd, SendAllFailsInTheWordsEveryCallerUses) {
  const std::string data = pattern(4 << 20);
  struct Case {
    const char* name;
    bool nonBlocking;
    std::optional<std::chrono::milliseconds> sendTimeout;
    bool deadline;
    bool peerGone;
    const char* error;
  };
  const Case cases[] = {
      // Nobody reads: the time runs out, whichever clock measures it.
      {"deadline, non-blocking socket", true, std::nullopt, true, false, "write: i/o timeout"},
      {"deadline, blocking socket", false, std::nullopt, true, false, "write: i/o timeout"},
      {"SO_SNDTIMEO, no deadline", false, 50ms, false, false, "write: i/o timeout"},
      // The peer closed: an error, not a SIGPIPE that ends the process.
      {"peer gone, no deadline", false, std::nullopt, false, true, "write: broken pipe"},
      {"peer gone, deadline", true, std::nullopt, true, true, "write: broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    if (c.nonBlocking) pair.setNonBlocking();
    if (c.sendTimeout) pair.setSendTimeout(*c.sendTimeout);
    if (c.peerGone) pair.reader.reset();
    std::optional<Deadline> deadline;
    if (c.deadline) deadline = Deadline::clock::now() + 50ms;
    auto sent = SendAll(pair.writer.get(), data, deadline);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message, c.error);
  }
}

TEST(CoreFd, SocketWriteErrorTellsOwnTimeoutsFromTheNetworks) {
  EXPECT_EQ(SocketWriteError(kWriteTimedOut).message, "write: i/o timeout");
  EXPECT_EQ(SocketWriteError(EAGAIN).message, "write: i/o timeout");
  EXPECT_EQ(SocketWriteError(ECONNRESET).message, "write: connection reset by peer");
  // TCP giving up on an unanswered peer is the network's verdict, not a deadline of ours.
  EXPECT_EQ(SocketWriteError(ETIMEDOUT).message, "write: connection timed out");
}

TEST(CoreFd, SendFileAllMovesTheRangeAndTellsAShortFile) {
  testing::TempDir dir;
  const std::string content = pattern(600 << 10);
  const std::string path = dir / "body.bin";
  testing::WriteText(path, content);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);

  struct Case {
    const char* name;
    off_t from;
    uint64_t length;
    bool deadline;
    int result;
    size_t arrives;  // bytes from `from` on that reach the reader
  };
  const off_t size = static_cast<off_t>(content.size());
  const Case cases[] = {
      {"a middle range, blocking", 1000, 500 << 10, false, 0, 500 << 10},
      {"a middle range, deadline", 1000, 500 << 10, true, 0, 500 << 10},
      {"the whole file", 0, content.size(), true, 0, content.size()},
      {"past the end", size - 10, 100, false, kFileEnded, 10},
      {"past the end, deadline", size - 10, 100, true, kFileEnded, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    std::optional<Deadline> deadline;
    if (c.deadline) {
      pair.setNonBlocking();
      deadline = Deadline::clock::now() + 60s;
    }
    std::string got;
    std::thread reader = pair.readAll(got);
    off_t offset = c.from;
    const int result = SendFileAll(pair.writer.get(), file.get(), offset, c.length, deadline);
    ::shutdown(pair.writer.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(offset, c.from + static_cast<off_t>(c.arrives));
    EXPECT_TRUE(got == content.substr(c.from, c.arrives))
        << "got " << got.size() << " of " << c.arrives << " bytes";
  }

  // Nobody reads: the deadline ends the wait for room.
  SocketPair stalled;
  stalled.setNonBlocking();
  off_t offset = 0;
  EXPECT_EQ(SendFileAll(stalled.writer.get(), file.get(), offset, content.size(),
                        Deadline::clock::now() + 50ms),
            kWriteTimedOut);
}

TEST(CoreFd, SendFileStreamingMovesWhatTheSocketTakesAndFailsOnlyWhenItTakesNothing) {
  testing::TempDir dir;
  const std::string content = pattern(600 << 10);
  const std::string path = dir / "body.bin";
  testing::WriteText(path, content);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);

  struct Case {
    const char* name;
    off_t from;
    uint64_t length;
    int result;
    size_t arrives;
  };
  const off_t size = static_cast<off_t>(content.size());
  const Case cases[] = {
      {"a middle range", 1000, 500 << 10, 0, 500 << 10},
      {"the whole file", 0, content.size(), 0, content.size()},
      {"past the end", size - 10, 100, kFileEnded, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.setNonBlocking();
    std::string got;
    std::thread reader = pair.readAll(got);
    off_t offset = c.from;
    std::vector<uint64_t> totals;
    const int result = SendFileStreaming(pair.writer.get(), file.get(), offset, c.length, 60s,
                                         [&](uint64_t moved) { totals.push_back(moved); });
    ::shutdown(pair.writer.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(offset, c.from + static_cast<off_t>(c.arrives));
    EXPECT_TRUE(got == content.substr(c.from, c.arrives))
        << "got " << got.size() << " of " << c.arrives << " bytes";
    // The small buffer takes a few KiB per call: many reports, each the running total.
    ASSERT_FALSE(totals.empty());
    if (c.arrives > (100 << 10)) EXPECT_GT(totals.size(), 2u);
    EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()) &&
                std::adjacent_find(totals.begin(), totals.end()) == totals.end());
    EXPECT_EQ(totals.back(), c.arrives);
  }

  // A reader that keeps taking a little at a time is never cut, however long the whole takes
  // against the stall limit: what counts is that bytes move.
  {
    SocketPair slow;
    slow.setNonBlocking();
    std::string got;
    std::thread reader([&] {
      char buf[16 << 10];
      ssize_t n;
      while ((n = ::read(slow.reader.get(), buf, sizeof buf)) > 0) {
        got.append(buf, n);
        std::this_thread::sleep_for(20ms);
      }
    });
    off_t offset = 0;
    const int result =
        SendFileStreaming(slow.writer.get(), file.get(), offset, 512 << 10, 200ms, {});
    ::shutdown(slow.writer.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(got == content.substr(0, 512 << 10));
  }

  // Nobody reads: once the buffer is full, the stall limit ends the wait for room, and what
  // moved before is counted.
  SocketPair stalled;
  stalled.setNonBlocking();
  off_t offset = 0;
  uint64_t last = 0;
  EXPECT_EQ(SendFileStreaming(stalled.writer.get(), file.get(), offset, content.size(), 50ms,
                              [&](uint64_t moved) { last = moved; }),
            kWriteTimedOut);
  EXPECT_GT(last, 0u);
  EXPECT_EQ(static_cast<uint64_t>(offset), last);
  EXPECT_LT(last, content.size());
}

TEST(CoreFd, WriteAllWritesFilesWholeAndReportsTheErrno) {
  testing::TempDir dir;
  const std::string data = pattern(1 << 20);
  const std::string path = dir / "out.bin";
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(WriteAll(out.get(), data), 0);
  ASSERT_EQ(out.close(), 0);
  EXPECT_TRUE(testing::ReadText(path) == data);

  UniqueFd readOnly(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(WriteAll(readOnly.get(), "x"), EBADF);
}

}  // namespace
}  // namespace lumodesk
