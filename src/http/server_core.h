// What the server shares with its connection threads. Internal to the HTTP layer.
//
// Each connection thread holds the Core by shared_ptr, so a thread that outlives Shutdown (its
// handler ignored the stop) never touches freed state; the Core goes when its last user does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "http/server.h"

namespace lumodesk::http::detail {

using Clock = std::chrono::steady_clock;

// One accepted connection. Its members are guarded by Core::mu, except id and remoteIp, which
// are fixed before the connection is shared.
struct Conn {
  enum class State {
    kIdle,     // waiting for a request head (or in it): may be closed to make room
    kBusy,     // a request is being served
    kClosing,  // cut by an eviction or the stop; the thread ends at its next step
  };
  uint64_t id = 0;
  std::string remoteIp;
  int fd = -1;  // closed by the connection's own thread only, which then sets -1
  State state = State::kIdle;
  Clock::time_point idleSince;  // its accept, or the end of its last answer
  bool peerGone = false;        // the watcher saw the client close its side
  std::stop_source stop;        // of the request being served
};

struct Core {
  explicit Core(ServerOptions opts) : options(std::move(opts)) {}
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Routes, in the order a request meets them; a handler's exception becomes a 500 answer.
  void Dispatch(Request& req, ResponseWriter& w) const;
  // Removes an ended connection and closes its socket; called by the connection's thread last.
  void Release(Conn& conn);
  // Cuts a connection so that its blocked reads and writes return. Under mu.
  static void Cut(Conn& conn);

  const ServerOptions options;
  // Fixed once serving starts.
  std::map<std::string, Handler, std::less<>> routes;
  Handler fallback;
  // The watcher's epoll set, closed with the Core: a connection leaves it before its socket
  // closes, and a thread that outlives Shutdown may still do so.
  int epollFd = -1;
  std::atomic<uint64_t> nextId{16};

  std::mutex mu;
  std::condition_variable released;  // a connection left conns
  std::map<uint64_t, std::shared_ptr<Conn>> conns;
  bool shuttingDown = false;
  size_t busy = 0;  // connections in kBusy

  std::mutex trimMu;  // one trim at a time; others skip theirs
};

// Serves one connection until it ends, then releases it; runs on the connection's own thread.
void ServeConnection(std::shared_ptr<Core> core, std::shared_ptr<Conn> conn);

// The accept loop and watcher of connections: accepts, admits or refuses (503), fires the stop
// token of a request whose client closed its side, and lets refused sockets linger. Runs on its
// own thread until wakeFd becomes readable.
void RunWatcher(std::shared_ptr<Core> core, int listenFd, int wakeFd);

// Gives freed heap back to the system when enough of it is free (see kTrimSlackBytes); one
// thread at a time, others skip theirs.
void ReturnFreedMemory(Core& core);

}  // namespace lumodesk::http::detail
