/*
 * Keeps two lock-guarded tables keyed by peer: the features learnt from a probe, and a list of
 * idle connections ordered oldest first. Take pops the newest usable connection, and Put appends
 * one and trims over the bounds. Every removed entry is moved into a local vector, so it is
 * destroyed after the lock is released.
 */
#include "sync/peer_client/peer_links.h"

#include <poll.h>

#include <algorithm>
#include <iterator>

namespace lumodesk::sync {

namespace {

// Nothing may arrive on an idle connection: a readable one has been closed by the peer (over TLS,
// its closing notice) or carries bytes that no request asked for.
bool looksAlive(const PeerConn& conn) { return conn.LooksIdle(); }

}  // namespace

PeerLinks::PeerLinks(Env env) : env_(std::move(env)) {}

std::optional<PeerFeatures> PeerLinks::Known(const std::string& peer) const {
  std::lock_guard lock(mu_);
  auto it = known_.find(peer);
  if (it == known_.end()) return std::nullopt;
  return it->second;
}

void PeerLinks::Learn(const std::string& peer, PeerFeatures features) {
  std::lock_guard lock(mu_);
  // A full table with a new peer starts afresh. With 256 known, a 257th peer clears all and leaves
  // a size of 1.
  if (known_.size() >= kMaxKnownPeers && !known_.contains(peer)) known_.clear();
  known_[peer] = features;
}

void PeerLinks::Forget(const std::string& peer) {
  std::vector<Entry> closing;
  {
    std::lock_guard lock(mu_);
    known_.erase(peer);
    auto split = std::stable_partition(kept_.begin(), kept_.end(),
                                       [&](const Entry& e) { return e.peer != peer; });
    std::move(split, kept_.end(), std::back_inserter(closing));
    kept_.erase(split, kept_.end());
  }
  // Closed here, outside the lock, when closing goes.
}

std::optional<PeerLinks::Kept> PeerLinks::Take(const std::string& peer) {
  const auto now = env_.MonotonicNow();
  std::vector<Entry> stale;
  std::optional<Kept> found;
  {
    std::lock_guard lock(mu_);
    // Scans newest to oldest. Each matching entry it reaches is removed, and stale ones are
    // dropped until a live one is found; older entries are left alone.
    for (auto it = kept_.end(); it != kept_.begin();) {
      --it;
      if (it->peer != peer) continue;
      Entry e = std::move(*it);
      it = kept_.erase(it);
      if (now - e.since >= kLinkIdleLimit || !looksAlive(e.conn)) {
        stale.push_back(std::move(e));
        continue;
      }
      found = Kept{std::move(e.host), std::move(e.conn)};
      break;
    }
  }
  return found;
}

void PeerLinks::Put(const std::string& peer, std::string host, PeerConn conn) {
  if (!conn.IsOpen()) return;
  std::vector<Entry> closing;
  {
    std::lock_guard lock(mu_);
    kept_.push_back(Entry{peer, std::move(host), std::move(conn), env_.MonotonicNow()});
    auto count = [&] {
      return static_cast<size_t>(std::count_if(kept_.begin(), kept_.end(),
                                               [&](const Entry& e) { return e.peer == peer; }));
    };
    // The first match is that peer's oldest, since kept_ is oldest first. A ninth connection to
    // one peer evicts its first.
    while (count() > kMaxIdleLinksPerPeer) {
      auto oldest =
          std::find_if(kept_.begin(), kept_.end(), [&](const Entry& e) { return e.peer == peer; });
      closing.push_back(std::move(*oldest));
      kept_.erase(oldest);
    }
    // The global bound then evicts from the front, whatever the peer: a 17th entry drops the
    // oldest overall.
    while (kept_.size() > kMaxIdleLinks) {
      closing.push_back(std::move(kept_.front()));
      kept_.erase(kept_.begin());
    }
  }
}

void PeerLinks::CloseAll() {
  std::vector<Entry> closing;
  // Declared after closing, the lock is released first, so the swapped-out entries are destroyed
  // unlocked.
  std::lock_guard lock(mu_);
  closing.swap(kept_);
}

size_t PeerLinks::KeptCount() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

}  // namespace lumodesk::sync
