// The bounds a client meets: connections at once (in all and per address), idle connections
// making room, a body that stops sending, and an answer sent before a large body was read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "http/http.h"
#include "http_testing.h"

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Requests that stay in their handler until released (or until their stop token fires).
class HeldRequests {
 public:
  Handler handler() {
    return [this](Request& r, ResponseWriter& w) {
      std::unique_lock lock(mu_);
      ++held_;
      cv_.notify_all();
      std::stop_token token = r.StopToken();
      cv_.wait_until(lock, token, std::chrono::steady_clock::now() + 30s,
                     [&] { return released_; });
      --held_;
      (void)w.Write("held");
    };
  }
  // Waits (10 s guard) until n requests are held.
  bool WaitHeld(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return held_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int held_ = 0;
  bool released_ = false;
};

TEST(HttpLimits, AnswersServiceUnavailableWhenFullInAllAndPerAddress) {
  ServerOptions options;
  options.maxConnections = 3;
  options.maxConnectionsPerAddress = 2;
  TestServer ts(options);
  HeldRequests held;
  ts.server.Handle("/hold", held.handler());
  ts.server.Handle("/x", [](Request&, ResponseWriter& w) { (void)w.Write("x"); });
  ts.Start();

  const std::string hold = "GET /hold HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string quick = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  int a = Connect(ts.port, "127.0.0.1"), b = Connect(ts.port, "127.0.0.1");
  SendText(a, hold);
  SendText(b, hold);
  ASSERT_TRUE(held.WaitHeld(2));

  // The address's two slots are taken by running requests: nothing to make room with.
  int third = Connect(ts.port, "127.0.0.1");
  SendText(third, quick);
  std::string out = ReadUntilClose(third);
  ::close(third);
  EXPECT_NE(out.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("too many connections from your address\n"), std::string::npos) << out;

  // Another address is served, and then the server is full in all.
  int other = Connect(ts.port, "127.0.0.2");
  SendText(other, hold);
  ASSERT_TRUE(held.WaitHeld(3));
  int fourth = Connect(ts.port, "127.0.0.3");
  SendText(fourth, quick);
  out = ReadUntilClose(fourth);
  ::close(fourth);
  EXPECT_NE(out.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("too many connections\n"), std::string::npos) << out;

  // Once the held requests end and their clients leave, new clients are served again.
  held.Release();
  for (int fd : {a, b, other}) {
    EXPECT_NE(ReadOneResponse(fd).find("held"), std::string::npos);
    ::close(fd);
  }
  for (int i = 0; i < 100; ++i) {
    int d = Connect(ts.port);
    SendText(d, quick);
    out = ReadUntilClose(d);
    ::close(d);
    if (out.find("200 OK") != std::string::npos) return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "never served again";
}

TEST(HttpLimits, IdleConnectionsMakeRoomOldestFirst) {
  // A header time far longer than the test: silent sockets only leave by making room.
  ServerOptions options;
  options.maxConnections = 3;
  options.headerTimeout = 60s;
  TestServer ts(options);
  ts.server.Handle("/x", [](Request&, ResponseWriter& w) { (void)w.Write("x"); });
  ts.Start();
  const std::string get = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

  // Three kept-alive connections, idle after one answer each, oldest first.
  int conns[3];
  for (int& fd : conns) {
    fd = Connect(ts.port);
    SendText(fd, get);
    ASSERT_NE(ReadOneResponse(fd).find("200 OK"), std::string::npos);
  }
  // A new client served on a kept-alive connection. The thread of a connection whose answer the
  // client has just read may take a moment to turn idle on a loaded machine: until then it is no
  // candidate, so the client waits a little first, and is refused (503) and tries again if the
  // moment was not enough.
  auto servedClient = [&] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::this_thread::sleep_for(100ms);
      int fd = Connect(ts.port);
      SendText(fd, get);
      std::string out = ReadOneResponse(fd);
      if (out.find("200 OK") != std::string::npos) return fd;
      ::close(fd);
      EXPECT_NE(out.find("503"), std::string::npos) << out;
    }
    ADD_FAILURE() << "never served";
    return -1;
  };
  // A fourth client is served; the oldest idle connection made room for it, the others stay.
  int fourth = servedClient();
  EXPECT_TRUE(ClosedWithin(conns[0], 5s));
  SendText(conns[1], get);
  EXPECT_NE(ReadOneResponse(conns[1]).find("200 OK"), std::string::npos);
  // conns[2] is now the oldest idle one: the next client pushes it out, not conns[1].
  int fifth = servedClient();
  EXPECT_TRUE(ClosedWithin(conns[2], 5s));
  SendText(conns[1], get);
  EXPECT_NE(ReadOneResponse(conns[1]).find("200 OK"), std::string::npos);
  for (int fd : {conns[0], conns[1], conns[2], fourth, fifth}) ::close(fd);

  // Many sockets that never send a byte hold no slot against a client with a request.
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(Connect(ts.port));
  int user = Connect(ts.port);
  SendText(user, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadUntilClose(user).find("200 OK"), std::string::npos);
  ::close(user);
  for (int fd : silent) ::close(fd);
}

TEST(HttpLimits, ABodyThatStopsEndsTheRequestButASlowOneIsNeverCut) {
  ServerOptions options;
  options.bodyStall = 500ms;
  TestServer ts(options);
  std::mutex mu;
  std::string result;
  ts.server.Handle("/up", [&](Request& r, ResponseWriter& w) {
    auto body = r.ReadBody(1 << 20);
    std::lock_guard lock(mu);
    result = body ? "body " + *body : "error " + body.error().message;
    Error(w, result, body ? 200 : 400);
  });
  ts.Start();

  // Five of ten bytes, then silence: the read fails, the answer comes, the connection closes.
  int stalled = Connect(ts.port);
  SendText(stalled, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello");
  std::string out = ReadUntilClose(stalled);
  ::close(stalled);
  EXPECT_NE(out.find("HTTP/1.1 400"), std::string::npos) << out;
  EXPECT_NE(out.find("error http: request body stalled"), std::string::npos) << out;

  // A byte every 50 ms for two seconds, four times the stall limit in all: never cut. Once with
  // a length, once chunked.
  for (bool chunked : {false, true}) {
    const std::string body(40, 'z');
    int slow = Connect(ts.port);
    SendText(slow, chunked ? "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                             "Connection: close\r\n\r\n"
                           : "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n"
                             "Connection: close\r\n\r\n");
    for (char c : body) {
      std::this_thread::sleep_for(50ms);
      SendText(slow, chunked ? std::string("1\r\n") + c + "\r\n" : std::string(1, c));
    }
    if (chunked) SendText(slow, "0\r\n\r\n");
    out = ReadUntilClose(slow);
    ::close(slow);
    EXPECT_NE(out.find("HTTP/1.1 200"), std::string::npos) << out;
    EXPECT_NE(out.find("body " + body), std::string::npos) << (chunked ? "chunked" : "sized");
  }
}

TEST(HttpLimits, AClientThatStopsReadingTheAnswerFailsTheWrite) {
  ServerOptions options;
  options.bodyStall = 300ms;
  TestServer ts(options);
  std::mutex mu;
  std::condition_variable cv;
  std::string result;
  ts.server.Handle("/big", [&](Request&, ResponseWriter& w) {
    const std::string piece(1 << 20, 'b');
    Status st;
    // Far more than the socket buffers hold, to a client that reads nothing.
    for (int i = 0; i < 1024 && st; ++i) st = w.Write(piece);
    std::lock_guard lock(mu);
    result = st ? "all written" : st.error().message;
    cv.notify_all();
  });
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !result.empty(); }));
  EXPECT_EQ(result, "write: i/o timeout");
  lock.unlock();
  ::close(fd);
}

// A handler that refuses a large body without reading it: the client still reads the answer,
// whether it reads while sending (like curl) or only once it has sent everything.
TEST(HttpLimits, AnAnswerSentBeforeALargeBodyReachesTheClient) {
  TestServer ts;
  ts.server.Handle("/api/notes", [](Request&, ResponseWriter& w) {
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(413);
    (void)w.Write("{\"error\":\"http: request body too large\"}\n");
  });
  ts.Start();
  const size_t total = 100 << 20;
  const std::string block(1 << 20, 'n');
  for (bool readWhileSending : {true, false}) {
    SCOPED_TRACE(readWhileSending ? "reads while sending" : "reads after sending");
    int fd = Connect(ts.port);
    SendText(fd,
             "POST /api/notes HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: " +
                 std::to_string(total) + "\r\n\r\n");
    // Sends the body until done or the server stops it; a reset is a failed send.
    std::atomic<bool> sendFailed{false};
    auto sendBody = [&] {
      for (size_t sent = 0; sent < total; sent += block.size()) {
        if (!SendAll(fd, block, std::chrono::steady_clock::now() + 10s)) {
          sendFailed = true;
          return;
        }
      }
    };
    std::string out;
    if (readWhileSending) {
      std::thread sender(sendBody);
      out = ReadUntilClose(fd);
      sender.join();
    } else {
      sendBody();
      out = ReadUntilClose(fd);
    }
    ::close(fd);
    EXPECT_NE(out.find("HTTP/1.1 413 Request Entity Too Large\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"error\":\"http: request body too large\"}\n"), std::string::npos);
    // A client like curl gives up at a failed send without reading what came back.
    EXPECT_FALSE(sendFailed) << "the body was cut off by a reset";
  }
}

}  // namespace
}  // namespace lumodesk::http
