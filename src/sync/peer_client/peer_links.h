// What one run knows of the peers it sends to: which extensions each speaks (peer_features.h),
// learned by one probe and then remembered, and the connections kept open between the requests
// and files of sends to our own devices.
//
// A kept connection may be closed by the peer at any time while it waits here (its idle limit,
// a restart): Take hands out only connections that look alive and are younger than
// kLinkIdleLimit, and the sender still dials again when a reused one fails before its answer.
//
// Threads: every member may be called from any thread; mu_ guards both tables. Connections are
// handed out, never shared: a connection taken is the taker's until it is put back or closed.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sync/net/env.h"
#include "sync/net/peer_features.h"
#include "sync/peer_client/peer_conn.h"

namespace lumodesk::sync {

// A kept connection older than this is closed instead of reused: our peer server closes idle
// connections after 30 s, and one it is about to close would only cost a failed try.
inline constexpr std::chrono::milliseconds kLinkIdleLimit{15'000};
// Kept connections per peer (one per file a send has under way at once) and in all.
inline constexpr size_t kMaxIdleLinksPerPeer = 8;
inline constexpr size_t kMaxIdleLinks = 16;
// Peers whose features are remembered; past it the table starts afresh (each peer is probed
// again once).
inline constexpr size_t kMaxKnownPeers = 256;

class PeerLinks {
 public:
  // Its monotonic clock ages the kept connections.
  explicit PeerLinks(Env env = {});
  PeerLinks(const PeerLinks&) = delete;
  PeerLinks& operator=(const PeerLinks&) = delete;

  // The features the peer told, or none when it has not been asked in this run.
  std::optional<PeerFeatures> Known(const std::string& peer) const;
  void Learn(const std::string& peer, PeerFeatures features);
  // The peer is asked again before the next send; its kept connections are closed.
  void Forget(const std::string& peer);

  struct Kept {
    std::string host;  // the address it was dialled at
    PeerConn conn;
  };
  // A kept connection to the peer that has seen nothing arrive since it was put back (an end of
  // stream or a stray byte closes it) and is younger than kLinkIdleLimit; the newest first.
  std::optional<Kept> Take(const std::string& peer);
  // Keeps an open connection whose last answer has been read to its end, for the next request.
  // Over the bounds, the oldest kept connection is closed.
  void Put(const std::string& peer, std::string host, PeerConn conn);
  // Closes every kept connection (the run ends).
  void CloseAll();
  size_t KeptCount() const;

 private:
  struct Entry {
    std::string peer;
    std::string host;
    PeerConn conn;
    MonotonicClock::time_point since;
  };

  const Env env_;
  mutable std::mutex mu_;
  std::map<std::string, PeerFeatures> known_;  // guarded by mu_
  std::vector<Entry> kept_;                    // guarded by mu_; oldest first
};

}  // namespace lumodesk::sync
