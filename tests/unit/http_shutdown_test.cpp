// The stop keeps its deadline whatever handlers do, and held requests learn at once that their
// client left or that the stop began.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "http/http.h"
#include "http_testing.h"

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;
using namespace test;

// What a handler shares with the test: it outlives the server on purpose.
struct Blocker {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool release = false;
  bool finished = false;
  Status lateWrite;
};

TEST(HttpShutdown, ReturnsAtItsDeadlineWhileAHandlerIgnoresTheClient) {
  auto blocker = std::make_shared<Blocker>();
  std::weak_ptr<Blocker> handlerState = blocker;
  int fd = -1;
  {
    TestServer ts;
    // Ignores its client, its stop token and the cut connection: waits for the test alone.
    ts.server.Handle("/stubborn", [blocker](Request&, ResponseWriter& w) {
      std::unique_lock lock(blocker->mu);
      blocker->started = true;
      blocker->cv.notify_all();
      blocker->cv.wait(lock, [&] { return blocker->release; });
      lock.unlock();
      // Runs after the server is gone: the writer, the request and the connection it uses must
      // still be alive.
      auto st = w.Write("late");
      if (st) st = w.Flush();
      lock.lock();
      blocker->lateWrite = st;
      blocker->finished = true;
      blocker->cv.notify_all();
    });
    ts.Start();
    fd = Connect(ts.port);
    SendText(fd, "GET /stubborn HTTP/1.1\r\nHost: x\r\n\r\n");
    {
      std::unique_lock lock(blocker->mu);
      ASSERT_TRUE(blocker->cv.wait_for(lock, 10s, [&] { return blocker->started; }));
    }
    auto t0 = std::chrono::steady_clock::now();
    ts.server.Shutdown(2000ms);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RecordProperty("shutdown_seconds", std::to_string(took));
    // Shutdown came back although the handler is still waiting and can only end when released.
    std::lock_guard lock(blocker->mu);
    EXPECT_FALSE(blocker->finished);
  }  // the server is destroyed here, its handler still running
  EXPECT_TRUE(ClosedWithin(fd, 5s)) << "the connection was cut at the deadline";
  ::close(fd);

  {
    std::lock_guard lock(blocker->mu);
    blocker->release = true;
    blocker->cv.notify_all();
  }
  {
    std::unique_lock lock(blocker->mu);
    ASSERT_TRUE(blocker->cv.wait_for(lock, 10s, [&] { return blocker->finished; }));
    EXPECT_FALSE(blocker->lateWrite) << "the connection was cut; the write must fail, not crash";
  }
  // The handler's own state is let go once its thread has finished with the server's state.
  blocker.reset();
  for (int i = 0; i < 1000 && !handlerState.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(handlerState.expired()) << "the connection thread never let go of the server state";
}

// A held request waits on its stop token; returns why it woke up.
struct Waiter {
  std::mutex mu;
  std::condition_variable_any cv;
  bool started = false;
  std::string woke;  // "stop" or "deadline"
  bool clientGone = false;
};

Handler WaitOnToken(Waiter& waiter) {
  return [&waiter](Request& r, ResponseWriter& w) {
    std::unique_lock lock(waiter.mu);
    waiter.started = true;
    waiter.cv.notify_all();
    std::stop_token token = r.StopToken();
    // A deadline far past the test's guards: only the token can end the wait in time.
    waiter.cv.wait_until(lock, token, std::chrono::steady_clock::now() + 60s, [] { return false; });
    waiter.woke = token.stop_requested() ? "stop" : "deadline";
    waiter.clientGone = r.ClientGone();
    waiter.cv.notify_all();
    lock.unlock();
    (void)w.Write("woke");
  };
}

bool WaitStarted(Waiter& waiter) {
  std::unique_lock lock(waiter.mu);
  return waiter.cv.wait_for(lock, 10s, [&] { return waiter.started; });
}

TEST(HttpShutdown, StopTokenFiresWhenTheClientLeaves) {
  Waiter waiter;
  TestServer ts;
  ts.server.Handle("/auth/request", WaitOnToken(waiter));
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "POST /auth/request HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(WaitStarted(waiter));
  ::close(fd);
  std::unique_lock lock(waiter.mu);
  ASSERT_TRUE(waiter.cv.wait_for(lock, 10s, [&] { return !waiter.woke.empty(); }));
  EXPECT_EQ(waiter.woke, "stop");
  EXPECT_TRUE(waiter.clientGone);
}

TEST(HttpShutdown, StopTokenFiresWhenShutdownBegins) {
  Waiter waiter;
  TestServer ts;
  ts.server.Handle("/auth/request", WaitOnToken(waiter));
  ts.Start();
  int fd = Connect(ts.port);
  SendText(fd, "POST /auth/request HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(WaitStarted(waiter));
  // A deadline longer than any guard here: the handler ends because its token fired, and its
  // answer still reaches the client, which never left.
  ts.server.Shutdown(30s);
  std::string out = ReadUntilClose(fd);
  ::close(fd);
  std::lock_guard lock(waiter.mu);
  EXPECT_EQ(waiter.woke, "stop");
  EXPECT_FALSE(waiter.clientGone);
  EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("woke"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumodesk::http
