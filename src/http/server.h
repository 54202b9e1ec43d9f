// The HTTP/1.1 server: exact-path routing with one fallback, a thread per connection, bounds on
// what clients may hold, and a stop that keeps its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http/headers.h"
#include "http/limits.h"
#include "http/request.h"
#include "http/response.h"
#include "http/transport.h"

namespace lumodesk::http {

// Runs on the connection's own thread. A handler still running when Shutdown's deadline passes
// goes on running on its thread after Shutdown has returned (the server's own state stays alive
// for it): what it captures must outlive it, or be shared with it.
using Handler = std::function<void(Request&, ResponseWriter&)>;

// Every bound a client meets. When the server is full, the oldest idle connection (one waiting
// for a request head) is closed to make room; with none idle, the new client is answered
// "503 Service Unavailable" with a short text and closed.
struct ServerOptions {
  // Time a client has to send a complete request head, counted from the connection's start or, on
  // a kept-alive connection, from the first byte of the next request. Default 10 s.
  std::chrono::milliseconds headerTimeout = kDefaultHeaderTimeout;
  // How long a kept-alive connection may wait for its next request. Default 30 s.
  std::chrono::milliseconds idleKeepAlive = kDefaultIdleKeepAlive;
  // A request body that sends no byte for this long ends with the error "http: request body
  // stalled" and the connection closes; a slow body that keeps moving is never cut. A client
  // that reads no byte of the answer for this long fails the write ("write: i/o timeout") and is
  // closed the same way. 0 sets no limit. Default 30 s.
  std::chrono::milliseconds bodyStall = kDefaultBodyStall;
  // Largest request head; a longer one is answered 431 and closed. Default 1 MiB.
  size_t maxHeaderBytes = kMaxRequestHeadBytes;
  // Connections served at once. Default 512.
  size_t maxConnections = kDefaultMaxConnections;
  // Connections one remote IP address may hold at once; 0 means no bound of its own. Default 0
  // (the loopback UI server's clients all share one address); a LAN server sets
  // kLanMaxConnectionsPerAddress.
  size_t maxConnectionsPerAddress = 0;
  // Told, on the accept thread, when the accept loop ends with an error other than a requested
  // stop.
  std::function<void(const std::string&)> onServeError;
  // Given each new connection's socket before its first request is read, with the time its head
  // must be complete by: a transport to speak through instead (owning what it made, the socket
  // staying the server's), none for the bare socket, or an error that closes the connection
  // without an answer. A connection in here counts as idle, as one waiting for its head does.
  std::function<Result<std::unique_ptr<Transport>>(int sock, Deadline headDeadline)> wrapConnection;
  // Fields every answer carries, the server's own refusals (400, 431, 503) included, for a policy
  // that must hold whatever answers: set before routing, so a handler may still replace one.
  Headers responseHeaders;
};

struct Endpoint {
  std::string host;  // numeric IP as bound
  uint16_t port = 0;
  std::string ToString() const;  // "host:port"
};

// Handle, Fallback, Listen and Serve are called by one thread before serving starts; Shutdown
// and the destructor by one thread after. Files are answered by sendfile(2), which has no
// MSG_NOSIGNAL: the process must ignore SIGPIPE, or a client that leaves mid-file ends it.
class Server {
 public:
  // The first server made fixes glibc's trim and mmap thresholds for the whole process, so that
  // the arenas of connection threads give back what a burst of requests freed.
  explicit Server(ServerOptions options);
  // Shuts down with no time left for running requests.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Exact-path route. Register before Serve.
  void Handle(std::string path, Handler handler);
  // Everything no route claims. Without one, a 404 text answer.
  void Fallback(Handler handler);

  // Binds a TCP listener to "host:port" (IPv4 or IPv6 literal, or "localhost"; an empty host
  // means every IPv4 interface) and reports the bound address.
  Result<Endpoint> Listen(std::string_view hostPort);
  // Starts the accept loop on a background thread.
  void Serve();
  // Stops accepting, closes idle connections and fires the stop token of every running request,
  // lets running requests finish, cuts the connections of those still running shortly before the
  // deadline, and returns at the deadline at the latest, whatever handlers do. Responses finished
  // after the stop began carry "Connection: close".
  void Shutdown(std::chrono::milliseconds deadline);

  // Dispatches one request without a socket: the route, else the fallback.
  void Dispatch(Request& req, ResponseWriter& w) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumodesk::http
