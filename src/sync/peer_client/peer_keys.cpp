/*
 * Keeps a bounded, lock-guarded map from address to the last valid fingerprint it showed.
 */
#include "sync/peer_client/peer_keys.h"

#include "sync/identity/fingerprint.h"

namespace lumodesk::sync {

void PeerKeys::Note(const std::string& host, const std::string& fingerprint) {
  if (host.empty() || !IsFingerprint(fingerprint)) return;
  std::lock_guard lock(mu_);
  auto it = keys_.find(host);
  if (it != keys_.end()) {
    it->second = fingerprint;
  } else if (keys_.size() < kMaxKeyedAddresses) {
    keys_.emplace(host, fingerprint);
  }
}

std::string PeerKeys::For(const std::string& host) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(host);
  return it == keys_.end() ? std::string() : it->second;
}

}  // namespace lumodesk::sync
