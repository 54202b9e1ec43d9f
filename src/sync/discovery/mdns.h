// Finding peers, and being found, by multicast DNS service discovery through the system's
// avahi-daemon (registration and reading of entries: mdns_entry.h; bounds: limits.h).
//
// While running, this device's instance "Linux-<name>" is registered (whenever a daemon runs),
// and browsing runs in passes: a pass of passLength (15 s) with a fresh browser, then a pause
// (3 s). When no browser can be made (no bus, no daemon) the next try comes after retryDelay
// (5 s); mDNS is then simply absent, without a message. Every resolved instance that is not this
// device and has a usable IPv4 address is reported to onPeerDiscovered.
//
// Threads of one run (Start to Stop), all joined by Stop: the browse loop; one consumer per pass,
// which reads entries and calls onPeerDiscovered; and the responder thread of the Avahi session.
//
// Locking: mu_ is held for the whole of Start and Stop (including the registration and the
// joins), so they never overlap; the threads never take it. UpdateDeviceName releases it before
// it stops and starts again. onPeerDiscovered is called with no lock of this object held.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "model/records.h"
#include "sync/discovery/limits.h"
#include "sync/net/env.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

class AvahiSession;
struct MdnsEntry;

struct MDNSDiscoveryConfig {
  std::string deviceName;
  model::DevicePlatform platform = model::DevicePlatform::kLinux;
  int tcpPort = kDefaultPeerPort;
  std::string deviceUUID;  // this run's UUID; entries carrying it are our own
  // The full fingerprint of this device's key, advertised after the plain fields; empty: none.
  std::string deviceFingerprint;
  // Every found peer, on the pass's consumer thread. May take other locks; must not call Stop.
  std::function<void(model::PeerDevice)> onPeerDiscovered;
  // The interfaces (for the "ipv4" TXT value and the choice of a peer's address), the resolver
  // and the wall clock of LastSeen.
  Env env;
  std::chrono::milliseconds passLength = kMdnsBrowsePass;
  std::chrono::milliseconds pause = kMdnsBrowsePause;
  std::chrono::milliseconds retryDelay = kMdnsBrowserRetry;
};

class MDNSDiscovery {
 public:
  explicit MDNSDiscovery(MDNSDiscoveryConfig config);
  ~MDNSDiscovery();  // stops
  MDNSDiscovery(const MDNSDiscovery&) = delete;
  MDNSDiscovery& operator=(const MDNSDiscovery&) = delete;

  // Registers the instance when a daemon is there and starts browsing. Never fails; does
  // nothing while running.
  void Start();
  // Withdraws the instance, stops browsing and waits for the threads (for a callback in
  // progress too). Entries not yet read are dropped. Does nothing when stopped; not to be
  // called from onPeerDiscovered.
  void Stop();
  bool IsRunning() const;
  // Stores the name; while running, stops and starts again, so the instance is registered
  // anew under the new name. While stopped, starts nothing.
  void UpdateDeviceName(std::string name);

  // The instance name in use while running (an alternative one after a collision), else empty.
  std::string InstanceName() const;
  // True while running and the daemon confirms the instance.
  bool Registered() const;

 private:
  void startLocked();  // mu_ held
  void stopLocked();   // mu_ held
  void browseLoop(std::stop_token stop, AvahiSession& session);
  void handleEntry(const MdnsEntry& entry, const std::string& ownInstance) const;

  const MDNSDiscoveryConfig cfg_;
  mutable std::mutex mu_;
  std::string deviceName_;                 // guarded by mu_
  bool running_ = false;                   // guarded by mu_
  std::unique_ptr<AvahiSession> session_;  // guarded by mu_; set while running when it could open
  std::jthread browser_;                   // guarded by mu_
};

}  // namespace lumodesk::sync
