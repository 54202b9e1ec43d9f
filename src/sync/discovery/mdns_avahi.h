// The Avahi side of mDNS discovery: one connection to the system's avahi-daemon over D-Bus with a
// responder thread of its own (an AvahiThreadedPoll), the registration of this device's instance
// on it, and browse passes whose resolved entries go into a queue. Nothing here reads entries;
// mdns.h does, on its own threads.
//
// Without a system bus or a daemon the session still exists: registration waits for the daemon
// (and happens when it appears, and again after it restarts), and BeginPass fails until then;
// a pass that is on when the daemon restarts browses again once it is back.
// A lost bus connection is remade at the next BeginPass, so a failing bus costs one connection
// attempt per browse retry and nothing in between.
//
// Threads: the responder thread runs every Avahi callback with the poll lock held. The public
// operations take that lock themselves and must not be called from those callbacks. Callbacks
// push into the pass queue (its own mutex) and never wait for anything else.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bounded_queue.h"
#include "sync/discovery/limits.h"
#include "sync/discovery/mdns_entry.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiTimeout;

namespace lumodesk::sync {

// The found entries of one browse pass, from the responder thread to the pass's consumer. Holds
// at most kMdnsEntryQueue; a push into a full queue drops the entry.
class MdnsPassQueue {
 public:
  // False, and the entry dropped, when the queue is full or closed.
  bool TryPush(MdnsEntry entry);
  // The next entry, waiting for one; nothing once the queue is closed and empty.
  std::optional<MdnsEntry> Pop();
  // No more pushes; with discard, entries still waiting are thrown away.
  void Close(bool discard);
  uint64_t Dropped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  BoundedQueue<MdnsEntry> entries_{kMdnsEntryQueue};  // guarded by mu_
  bool closed_ = false;                               // guarded by mu_
  uint64_t droppedClosed_ = 0;                        // guarded by mu_; pushes refused after Close
};

// This device's instance as it is to be registered.
struct MdnsRegistration {
  std::string instance;
  int port = 0;
  std::vector<std::string> txt;
};

struct MdnsSessionStats {
  uint64_t registrations = 0;    // commits of the instance, first and after reconnects
  uint64_t collisions = 0;       // times another device held our name
  uint64_t resolvesSkipped = 0;  // found instances not resolved: too many in flight or per pass
  uint64_t connects = 0;         // connections made to the bus (client objects created)
};

class AvahiSession {
 public:
  // Starts the responder thread and connects; registers at once when the daemon runs. Null only
  // when the responder thread cannot be made.
  static std::unique_ptr<AvahiSession> Open(MdnsRegistration registration);
  // Withdraws the instance, disconnects and ends the responder thread.
  ~AvahiSession();
  AvahiSession(const AvahiSession&) = delete;
  AvahiSession& operator=(const AvahiSession&) = delete;

  // Starts browsing into queue (reconnecting first when the bus connection is lost); false when
  // no browser can be made now. The queue must outlive the matching EndPass.
  bool BeginPass(MdnsPassQueue* queue);
  // Stops browsing and resolving; nothing is pushed into the pass's queue after it returns.
  void EndPass();

  // The instance name in use: the one asked for, or the alternative taken after a collision.
  std::string InstanceName() const;
  // True while the daemon confirms the instance as registered.
  bool Registered() const;
  MdnsSessionStats Stats() const;

 private:
  explicit AvahiSession(MdnsRegistration registration);
  // These run on the responder thread, or with the poll lock held.
  void connect();
  void registerService(AvahiClient* client);
  void dropGroup();
  void scheduleReconnect();
  void startBrowser(AvahiClient* client);
  void stopBrowsing();
  void setRegistered(bool registered);
  bool takeAlternativeName();
  // The Avahi callbacks, with Avahi's own types (mdns_avahi.cpp).
  friend struct AvahiCallbacks;

  AvahiThreadedPoll* poll_ = nullptr;
  // Under the poll lock:
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  std::set<AvahiServiceResolver*> resolvers_;
  AvahiTimeout* reconnect_ = nullptr;  // a new client is due
  MdnsPassQueue* queue_ = nullptr;
  std::size_t resolvesThisPass_ = 0;
  MdnsRegistration registration_;  // instance changes on collisions

  mutable std::mutex infoMu_;  // guards the two below and stats_; read by any thread
  std::string instanceName_;
  bool registered_ = false;
  MdnsSessionStats stats_;
};

}  // namespace lumodesk::sync
