// The peer server: the receiving half of Wi-Fi Drop, an HTTP/1.1 server (no TLS) on every IPv4
// interface that other devices running the program, and phone browsers, talk to. It owns the
// name and platform that peers see and the device PIN, and reports what it learns through
// ServerCallbacks. Wire rules common to every route: peer_wire.h.
//
// Routes (exact paths; every answer carries the CORS headers, OPTIONS is 200 with no body):
//   /info           any method; 200 {"ip","name","pin","platform","port"}: this device's best LAN
//                   address, name, PIN, platform word and peer port
//   /peer/register  POST, else 405 "Method not allowed"; reads X-Sender-Name, -Platform, -Host
//                   and -Port, reports the sender as a peer and answers 200 "OK"; the body is
//                   not read
//   anything else   404 "404 page not found"
//
// Threads: requests run on the HTTP server's connection threads, concurrently. mu_ guards the
// port, the name and the PIN; no lock is held across network I/O or a callback. Start and Stop
// are serialised by lifecycleMu_, which request threads never take. Callbacks are called on
// request threads, never with mu_ held, and never after the destructor has begun (it waits for
// those in progress), so their owner may go once this object is gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/result.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server.h"
#include "model/records.h"
#include "sync/lan_env.h"

namespace lumodesk::sync {

// How long a client may take to send a request head before the server drops it.
inline constexpr std::chrono::milliseconds kPeerHeaderTimeout{15'000};
// How long Stop waits for requests in progress.
inline constexpr std::chrono::milliseconds kPeerStopDeadline{2'000};

// What the server reports to its owner. Every member may be empty; the step that would call it
// is then skipped. Called on request threads, possibly at once from several.
struct ServerCallbacks {
  std::function<std::string()> downloadDirProvider;  // folder for received files; "." when empty
  std::function<void(const model::FileItem&)> onFileReceived;
  std::function<void(const model::IncomingTransferRequest&)> onTransferRequested;
  std::function<void(const model::PeerDevice&)> onPeerDiscovered;
  std::function<void(const model::TransferProgress&)> onTransferProgress;
};

class Server {
 public:
  // A negative port becomes 8922; 0 lets the system choose at Start. Draws the device PIN. Does
  // not listen.
  Server(int port, std::string deviceName, model::DevicePlatform platform,
         ServerCallbacks callbacks, LanEnv env = {});
  // Stops, and waits for callbacks in progress.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The port to listen on; after a successful Start, the port bound.
  int Port() const;
  std::string DeviceName() const;
  std::string DevicePin() const;
  model::DevicePlatform Platform() const;
  void SetDeviceName(std::string name);
  // Draws a new device PIN and returns it.
  std::string RegeneratePin();

  // Listens on 0.0.0.0:port and serves on background threads. Success without effect when
  // already running. The listening error as it is ("listen tcp4 0.0.0.0:8922: bind: address
  // already in use"): no retry, no other port, and the server stays stopped.
  Status Start();
  // Stops accepting and gives requests in progress up to kPeerStopDeadline. A later Start
  // listens anew; name, PIN and port stay.
  void Stop();

  // One request through the CORS wrapper and the route table; what every connection runs.
  void ServeHTTP(http::Request& req, http::ResponseWriter& w) const;

  // Internal: what request threads use, shared with them since a request may outlive a Stop.
  struct State;

 private:
  std::shared_ptr<State> state_;

  std::mutex lifecycleMu_;
  std::unique_ptr<http::Server> httpServer_;  // guarded by lifecycleMu_; present while running
};

}  // namespace lumodesk::sync
