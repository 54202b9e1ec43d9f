// Finding peers on the LAN by UDP beacons (format and checks: beacon.h; bounds: limits.h).
//
// While running, this device announces itself every 2.5 s on every LAN broadcast address, and
// listens on the same UDP port. Every beacon that passes the checklist is reported as a peer;
// an announcement is answered with a direct reply, and at most once per 8 s per address this
// device also registers with the announcer's peer server.
//
// Threads of one run (Start to Stop), all joined by Stop:
//   - the listener: reads datagrams (waking at least every second to see the stop signal), runs
//     the checklist and calls onPeerDiscovered, then queues the reply and the registration;
//   - the announcer: a burst at once, then one every announce interval, plus one at once after
//     UpdateDeviceName so peers learn a new name before the next tick;
//   - kReplyWorkers threads sending direct replies from a queue of kMaxQueuedReplies;
//   - kRegistrationWorkers threads calling registerWithPeer from a queue of
//     kMaxQueuedRegistrations.
// A full queue drops what does not fit, so a flood of datagrams costs neither threads nor
// memory beyond these bounds. Registration spacing, the read deadline and the announce interval
// run on the monotonic clock; LastSeen of a reported peer is wall-clock milliseconds.
//
// Locking: mu_ guards the members marked below. It is released before any socket is written,
// before onPeerDiscovered and before registerWithPeer. lifecycleMu_ serialises Start and Stop
// and is held while Stop joins the threads; it is never taken by the threads themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/bounded_queue.h"
#include "core/fd.h"
#include "core/result.h"
#include "model/records.h"
#include "sync/discovery/beacon.h"
#include "sync/discovery/limits.h"
#include "sync/net/env.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

// When this device last registered with each peer address. A registration is due when there
// is none within kRegisterInterval. Entries older than the interval are forgotten once there
// are more than kRegisterMemoryPruneAbove (in sweeps at most kRegisterMemorySweepPause apart);
// while kRegisterMemoryMax addresses remain, new addresses are refused. Not thread-safe: its
// owner guards it.
class RegisterPacer {
 public:
  bool Due(const std::string& address, MonotonicClock::time_point now) const;
  // Records a registration with address at now; false, and nothing recorded, when the memory is
  // full of addresses registered within the interval.
  bool Record(const std::string& address, MonotonicClock::time_point now);
  // Forgets a recorded registration that was never made.
  void Forget(const std::string& address) { last_.erase(address); }
  size_t Size() const { return last_.size(); }

 private:
  std::unordered_map<std::string, MonotonicClock::time_point> last_;
  std::optional<MonotonicClock::time_point> lastSweep_;
};

struct UDPDiscoveryConfig {
  std::string deviceName;
  model::DevicePlatform platform = model::DevicePlatform::kLinux;
  int tcpPort = kDefaultPeerPort;
  int udpPort = kDefaultBeaconPort;  // listened on, and the port every beacon goes to
  std::string deviceUUID;            // this run's UUID; beacons carrying it are our own
  // The full fingerprint of this device's key, advertised after the plain fields; empty: none.
  std::string deviceFingerprint;
  // Every heard peer, on the listener thread. May take other locks; must not call Stop.
  std::function<void(model::PeerDevice)> onPeerDiscovered;
  // Registers this device with the peer server at host:port, on a registration worker. stop
  // fires when Stop begins: a registration still connecting should give up then, since Stop
  // waits for it. Must not call Stop.
  std::function<void(const std::string& host, int port, std::stop_token stop)> registerWithPeer;

  // The interfaces (own-address checks, where to announce), the monotonic clock (registration
  // spacing) and the wall clock (LastSeen of heard peers).
  Env env;
  std::chrono::milliseconds announceInterval = kAnnounceInterval;
};

// Counters since construction, for tests and benchmarks.
struct UDPDiscoveryStats {
  uint64_t datagrams = 0;    // read from the socket
  uint64_t accepted = 0;     // passed the checklist and reported
  uint64_t dropped[5] = {};  // by BeaconDrop
  uint64_t announceBursts = 0;
  uint64_t repliesSent = 0;
  uint64_t repliesDropped = 0;  // the reply queue was full
  uint64_t repliesFailed = 0;   // the send failed: no route, or the socket's buffer was full
  size_t replyQueueHighWater = 0;
  uint64_t registrationsQueued = 0;
  uint64_t registrationsStarted = 0;
  uint64_t registrationsDropped = 0;  // the queue or the pacer's memory was full
  size_t registrationQueueHighWater = 0;
  size_t registerMemory = 0;  // addresses the pacer remembers now
};

class UDPDiscovery {
 public:
  explicit UDPDiscovery(UDPDiscoveryConfig config);
  ~UDPDiscovery();  // stops
  UDPDiscovery(const UDPDiscovery&) = delete;
  UDPDiscovery& operator=(const UDPDiscovery&) = delete;

  // Binds 0.0.0.0:udpPort (broadcast allowed) and starts the threads. Success without effect when
  // already running; the bind error ("listen udp 0.0.0.0:8923: address already in use") when
  // the port cannot be had, and then nothing changes.
  Status Start();
  // Stops the threads, waits for them (for a callback in progress too) and closes the socket.
  // Queued replies and registrations are discarded. Does nothing when stopped; safe to call
  // again and from several threads, but not from this object's own callbacks.
  void Stop();
  bool IsRunning() const;
  // Stores the name for later beacons; while running, announces it at once.
  void UpdateDeviceName(std::string name);

  // A beacon of this device with the given kind, advertising address, or the primary LAN
  // address when that is empty.
  std::string BuildPayload(std::string_view kind, std::string_view address) const;

  UDPDiscoveryStats Stats() const;

 private:
  struct Registration {
    std::string host;
    int port = 0;
  };

  void listenLoop(int conn, int wake, std::stop_token stop);
  void handleDatagram(std::string_view payload, size_t datagramBytes, std::string_view source);
  void broadcastLoop(std::stop_token stop);
  void sendBroadcastOnce();
  void replyWorker(std::stop_token stop);
  void registrationWorker(std::stop_token stop);
  void stopThreads();

  const UDPDiscoveryConfig cfg_;

  std::mutex lifecycleMu_;
  std::vector<std::thread> threads_;  // guarded by lifecycleMu_
  std::stop_source runStop_;          // guarded by lifecycleMu_; one per run, fired by Stop
  UniqueFd connFd_;                   // guarded by lifecycleMu_
  UniqueFd wakeFd_;                   // guarded by lifecycleMu_; written to wake the listener

  mutable std::mutex mu_;
  std::condition_variable tickCv_;      // the announcer waits for its tick, a rename or stop
  std::condition_variable replyCv_;     // reply workers wait for work or stop
  std::condition_variable registerCv_;  // registration workers wait for work or stop
  // Guarded by mu_:
  BeaconIdentity identity_;
  int conn_ = -1;  // the listening socket while running; closed only after the threads end
  bool running_ = false;
  bool stopping_ = false;
  bool renamePending_ = false;
  BoundedQueue<std::string> replies_{kMaxQueuedReplies};
  BoundedQueue<Registration> registrations_{kMaxQueuedRegistrations};
  RegisterPacer lastRegister_;  // survives Stop and Start
  UDPDiscoveryStats stats_;
};

}  // namespace lumodesk::sync
