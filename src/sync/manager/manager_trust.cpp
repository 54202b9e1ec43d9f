// The Manager's side of trust by key: the devices the user trusted, kept in the settings file and
// handed to the peer server at construction; who a sender is to this device; and the list of
// those who may send without asking, which the user can shorten.
#include <algorithm>

#include "sync/identity/fingerprint.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"

namespace lumodesk::sync {

namespace {

bool heldByOtherKey(const PinnedPeers& store, const std::string& name,
                    const std::string& fingerprint) {
  return std::any_of(store.List().begin(), store.List().end(), [&](const PinnedPeer& p) {
    return p.name == name && p.fingerprint != fingerprint;
  });
}

}  // namespace

std::string Manager::senderIdentity(const model::IncomingTransferRequest& request) const {
  const std::string& key = request.senderFingerprint;
  if (key.empty()) return "plain";
  // The name is only what a device calls itself, but a name the user trusted (or accepted) under
  // another key is the one case where the user must look again before answering. A trusted
  // device's key counts before a key merely accepted this run.
  if (trustedDevices_.Find(key) != nullptr) return "known";
  if (heldByOtherKey(trustedDevices_, request.senderName, key)) return "changed";
  if (acceptedKeys_.Find(key) != nullptr) return "known";
  if (heldByOtherKey(acceptedKeys_, request.senderName, key)) return "changed";
  return "new";
}

void Manager::rememberAccepted(const model::IncomingTransferRequest& request, bool trust) {
  const std::string& key = request.senderFingerprint;
  const std::string consentKey = key.empty() ? request.senderHost : key;
  if (key.empty() || !trust) {
    std::unique_lock lock(mu_);
    if (!key.empty()) (void)acceptedKeys_.Remember(key, request.senderName, nowMs());
    if (senderNames_.size() >= kMaxPeers && !senderNames_.contains(consentKey)) {
      senderNames_.erase(senderNames_.begin());
    }
    senderNames_[consentKey] = request.senderName;
    return;
  }
  // Trusted by key: the store changes and is saved in one step under settingsMu_, so that two
  // answers at once are saved in the order they changed it.
  std::vector<std::string> replaced;
  PinnedPeers toSave;
  std::lock_guard saving(settingsMu_);
  {
    std::unique_lock lock(mu_);
    (void)acceptedKeys_.Remember(key, request.senderName, nowMs());
    senderNames_[consentKey] = request.senderName;
    // A new key under a trusted device's name, ticked anew: that device's key is replaced.
    for (const PinnedPeer& p : trustedDevices_.List()) {
      if (p.name == request.senderName && p.fingerprint != key) replaced.push_back(p.fingerprint);
    }
    if (trustedDevices_.Find(key) == nullptr &&
        trustedDevices_.List().size() - replaced.size() >= kMaxTrustedDevices) {
      replaced.push_back(trustedDevices_.List().front().fingerprint);  // trusted longest ago
    }
    for (const std::string& old : replaced) trustedDevices_.Forget(old);
    if (trustedDevices_.Find(key) == nullptr) {
      (void)trustedDevices_.Remember(key, request.senderName, nowMs());
    } else {
      (void)trustedDevices_.Remember(key, request.senderName, 0);  // the name only
    }
    trustedDevices_.SetTrusted(key, true);
    toSave = trustedDevices_;
  }
  for (const std::string& old : replaced) server_->RevokePeer(old);
  // A failed save leaves the trust for this run; the next change of the settings tries again.
  (void)saveTrustedDevices(settingsPath_, toSave);
}

void Manager::StopSender(std::string_view id) {
  const std::string sender(id);
  server_->RevokePeer(sender);
  {
    std::lock_guard saving(settingsMu_);
    PinnedPeers toSave;
    bool forgotten = false;
    {
      std::unique_lock lock(mu_);
      forgotten = trustedDevices_.Forget(sender);
      if (forgotten) toSave = trustedDevices_;
    }
    if (forgotten) (void)saveTrustedDevices(settingsPath_, toSave);
  }
  notify();
}

void Manager::forgetTrustedDevices() {
  std::lock_guard saving(settingsMu_);
  bool had = false;
  {
    std::unique_lock lock(mu_);
    had = !trustedDevices_.List().empty();
    trustedDevices_ = PinnedPeers{};
  }
  if (had) (void)saveTrustedDevices(settingsPath_, PinnedPeers{});
}

std::vector<model::StandingConsent> Manager::standingConsent() const {
  const auto standing = server_->StandingSenders();
  const auto monoNow = env_.env.MonotonicNow();
  const int64_t wallNow = nowMs();
  std::vector<model::StandingConsent> devices;
  std::vector<model::StandingConsent> others;
  for (const auto& s : standing) {
    model::StandingConsent entry;
    entry.id = s.host;
    const bool keyed = IsFingerprint(s.host);
    if (keyed) entry.shortFingerprint = ShortFingerprint(s.host);
    if (const PinnedPeer* device = trustedDevices_.Find(s.host)) {
      entry.name = device->name;
    } else if (auto it = senderNames_.find(s.host); it != senderNames_.end()) {
      entry.name = it->second;
    }
    if (!keyed) entry.host = s.host;
    if (s.trusted) {
      entry.kind = keyed ? "device" : "address";
    } else {
      entry.kind = "approved";
      entry.approvedUntil =
          wallNow +
          std::chrono::duration_cast<std::chrono::milliseconds>(*s.approvedUntil - monoNow).count();
    }
    (entry.kind == "device" ? devices : others).push_back(std::move(entry));
  }
  devices.insert(devices.end(), std::make_move_iterator(others.begin()),
                 std::make_move_iterator(others.end()));
  return devices;
}

}  // namespace lumodesk::sync
