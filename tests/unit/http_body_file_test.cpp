// Request::ReadToFile over real loopback sockets: whichever way the bytes take (spliced inside the
// kernel, through the buffer for what came with the head, for chunked bodies and for files that
// refuse splice), the file holds exactly the body, nothing past it is taken from the connection,
// and the failures read as those of Read, with the file's own failure told apart.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/fd.h"
#include "http/http.h"
#include "http_testing.h"
#include "test_support.h"

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;
using namespace test;

std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 11);
  return s;
}

// A server whose /file moves each body into a new file, opened as X-Open says ("append",
// "read-only", else for writing), reading the first X-Read-First bytes with Read; it answers
// what it moved and how it ended, and keeps the file's content.
struct FileSink {
  TestServer ts;
  testing::TempDir dir;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> files;  // contents, one per request
  std::vector<std::string> ends;   // how each request's body ended
  explicit FileSink(ServerOptions options = {}) : ts(std::move(options)) {
    ts.server.Handle("/file", [this](Request& r, ResponseWriter& w) { serve(r, w); });
    ts.Start();
  }
  void serve(Request& r, ResponseWriter& w) {
    std::string path;
    {
      std::lock_guard lock(mu);
      path = dir / ("body" + std::to_string(files.size()));
      files.emplace_back();
    }
    const std::string open = r.headers.Get("X-Open");
    UniqueFd out(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (open == "append") out.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (open == "read-only") out.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t moved = 0;
    std::string first(std::stoul("0" + r.headers.Get("X-Read-First")), '\0');
    if (!first.empty()) {
      auto n = r.Read(first);
      if (n && WriteAll(out.get(), std::string_view(first.data(), *n)) == 0) moved += *n;
    }
    std::string end = "end";
    for (;;) {
      FileRead got = r.ReadToFile(out.get(), 1 << 20);
      moved += got.bytes;
      if (got.writeError != 0) {
        end = "write errno " + std::to_string(got.writeError);
        break;
      }
      if (!got.read) {
        end = "read " + got.read.error().message;
        break;
      }
      if (got.bytes == 0) break;
    }
    {
      std::lock_guard lock(mu);
      files.back() = testing::ReadText(path);
      ends.push_back(end);
    }
    changed.notify_all();
    (void)w.Write("moved " + std::to_string(moved) + " " + end);
  }
  std::string file(size_t i) {
    std::lock_guard lock(mu);
    return i < files.size() ? files[i] : "(none)";
  }
};

std::string sizedHead(size_t length, const std::string& extra = "") {
  return "POST /file HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         extra + "\r\n";
}

TEST(HttpBodyFile, TheFileHoldsExactlyTheBodyWhateverWayItTakes) {
  const std::string body = pattern((3 << 20) + 17, 1);
  struct Case {
    const char* name;
    std::string extra;  // header fields
    bool withHead;      // the first bytes go in one write with the head
    bool chunked;
  } cases[] = {
      {"sized, the body after the head", "", false, false},
      {"sized, its start in the head's packet", "", true, false},
      {"sized, the first bytes read with Read", "X-Read-First: 1000\r\n", true, false},
      {"sized, into a file that refuses splice", "X-Open: append\r\n", false, false},
      {"chunked", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSink sink;
    int fd = Connect(sink.ts.port);
    ASSERT_GE(fd, 0);
    if (c.chunked) {
      SendText(fd, "POST /file HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + c.extra +
                       "\r\n");
      for (size_t off = 0; off < body.size(); off += 700'000) {
        std::string piece = body.substr(off, 700'000);
        SendText(fd, fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n");
      }
      SendText(fd, "0\r\n\r\n");
    } else if (c.withHead) {
      SendText(fd, sizedHead(body.size(), c.extra) + body);
    } else {
      SendText(fd, sizedHead(body.size(), c.extra));
      std::this_thread::sleep_for(50ms);  // the head alone first: the body comes by splice
      SendText(fd, body);
    }
    ::shutdown(fd, SHUT_WR);
    std::string out = ReadUntilClose(fd);
    ::close(fd);
    EXPECT_TRUE(out.ends_with("moved " + std::to_string(body.size()) + " end")) << out;
    EXPECT_TRUE(sink.file(0) == body) << sink.file(0).size() << " bytes";
  }
}

TEST(HttpBodyFile, NothingPastTheBodyIsTakenFromTheConnection) {
  // Two requests in one write, on one kept-alive connection: each file holds its own body, and
  // the second request is served from what the first left in the socket.
  FileSink sink;
  const std::string first = pattern((1 << 20) + 5, 2);
  const std::string second = pattern(70'000, 3);
  int fd = Connect(sink.ts.port);
  ASSERT_GE(fd, 0);
  SendText(fd, sizedHead(first.size()) + first + sizedHead(second.size(), "Connection: close\r\n") +
                   second);
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_NE(out.find("moved " + std::to_string(first.size()) + " end"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("moved " + std::to_string(second.size()) + " end")) << out;
  EXPECT_TRUE(sink.file(0) == first);
  EXPECT_TRUE(sink.file(1) == second);
}

TEST(HttpBodyFile, ABodyThatEndsEarlyStallsOrCannotBeStoredFailsAsItShould) {
  ServerOptions options;
  options.bodyStall = 300ms;
  const std::string part = pattern(300'000, 4);
  struct Case {
    const char* name;
    std::string extra;
    bool leave;  // the client closes after part (else it stays silent)
    std::string end;
    size_t moved;
  } cases[] = {
      {"the client leaves mid-body", "", true, "read unexpected EOF", part.size()},
      {"the client falls silent", "", false, "read http: request body stalled", part.size()},
      {"the file takes no write", "X-Open: read-only\r\n", false,
       "write errno " + std::to_string(EBADF), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileSink sink(options);
    int fd = Connect(sink.ts.port);
    ASSERT_GE(fd, 0);
    SendText(fd, sizedHead(1 << 20, c.extra));
    std::this_thread::sleep_for(50ms);
    SendText(fd, part);
    if (c.leave) ::shutdown(fd, SHUT_WR);
    std::string out = ReadUntilClose(fd);
    ::close(fd);
    EXPECT_TRUE(out.ends_with("moved " + std::to_string(c.moved) + " " + c.end)) << out;
    EXPECT_TRUE(sink.file(0) == part.substr(0, c.moved)) << sink.file(0).size() << " bytes";
  }
}

TEST(HttpBodyFile, AShutdownEndsABodyTheKernelWaitsFor) {
  // No stall limit: only the stop's cut ends the wait of a splice for bytes that never come.
  ServerOptions options;
  options.bodyStall = 0ms;
  FileSink sink(options);
  const std::string part = pattern(200'000, 5);
  int fd = Connect(sink.ts.port);
  ASSERT_GE(fd, 0);
  SendText(fd, sizedHead(1 << 20));
  std::this_thread::sleep_for(50ms);
  SendText(fd, part);
  std::this_thread::sleep_for(200ms);  // the handler waits inside a splice by now
  sink.ts.server.Shutdown(1s);
  std::unique_lock lock(sink.mu);
  ASSERT_TRUE(sink.changed.wait_for(lock, 10s, [&] { return !sink.ends.empty(); }));
  EXPECT_EQ(sink.ends[0], "read unexpected EOF");
  EXPECT_TRUE(sink.files[0] == part);
  lock.unlock();
  ::close(fd);
}

}  // namespace
}  // namespace lumodesk::http
