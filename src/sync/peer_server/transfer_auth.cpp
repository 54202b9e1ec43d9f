#include "sync/peer_server/transfer_auth.h"

#include <fmt/format.h>

#include "sync/peer_server/limits.h"

namespace lumodesk::sync {

// A decision queue with room for one value: the first offer fills it, later ones are dropped, and
// none is taken once the wait has ended without one.
struct TransferAuth::Held::Slot {
  explicit Slot(std::string h) : host(std::move(h)) {}
  const std::string host;  // whose request it is: the host its answer approves
  // The batch the request declares, which its accept lets come instead of approving the host.
  std::string batchId;
  std::optional<BatchDeclaration> batch;
  std::mutex mu;
  std::condition_variable_any filled;
  std::optional<bool> accept;  // guarded by mu
  bool closed = false;         // guarded by mu; the wait ended undecided
};

TransferAuth::TransferAuth(Env env, std::chrono::milliseconds approvalWindow)
    : env_(std::move(env)), approvalWindow_(approvalWindow) {}

std::chrono::steady_clock::time_point TransferAuth::now() const { return env_.MonotonicNow(); }

void TransferAuth::Trust(const std::string& host) {
  std::lock_guard lock(mu_);
  trustedPeers_[host] = true;
}

void TransferAuth::Approve(const std::string& host) {
  const auto until = now() + approvalWindow_;
  std::lock_guard lock(mu_);
  sessionApproved_[host] = until;
}

void TransferAuth::Revoke(const std::string& host) {
  std::lock_guard lock(mu_);
  trustedPeers_.erase(host);
  sessionApproved_.erase(host);
  uploadGrants_.erase(host);
  batches_.Drop(host);
}

bool TransferAuth::Accept(const std::string& requestId, bool trust) {
  return decide(requestId, true, trust);
}

bool TransferAuth::Decline(const std::string& requestId) { return decide(requestId, false, false); }

void TransferAuth::RevokeAll() {
  std::lock_guard lock(mu_);
  trustedPeers_.clear();
  sessionApproved_.clear();
  uploadGrants_.clear();
  batches_.Clear();
}

bool TransferAuth::MaySend(const std::string& host) const {
  const auto at = now();
  std::lock_guard lock(mu_);
  if (auto it = trustedPeers_.find(host); it != trustedPeers_.end() && it->second) return true;
  auto it = sessionApproved_.find(host);
  return it != sessionApproved_.end() && at < it->second;
}

void TransferAuth::Grant(const std::string& host) {
  const auto until = now() + kUploadGrantLimit;
  std::lock_guard lock(mu_);
  auto& grants = uploadGrants_[host];
  if (grants.size() >= kMaxUploadGrantsPerHost) grants.pop_front();
  grants.push_back(until);
}

bool TransferAuth::MayUpload(const std::string& host) {
  if (MaySend(host)) return true;
  const auto at = now();
  std::lock_guard lock(mu_);
  auto it = uploadGrants_.find(host);
  if (it == uploadGrants_.end()) return false;
  auto& grants = it->second;
  while (!grants.empty() && grants.front() <= at) grants.pop_front();
  const bool granted = !grants.empty();
  if (granted) grants.pop_front();
  if (grants.empty()) uploadGrants_.erase(it);
  return granted;
}

bool TransferAuth::IsTrusted(const std::string& host) const {
  std::lock_guard lock(mu_);
  auto it = trustedPeers_.find(host);
  return it != trustedPeers_.end() && it->second;
}

std::vector<TransferAuth::Standing> TransferAuth::List() const {
  const auto at = now();
  std::lock_guard lock(mu_);
  std::map<std::string, Standing> merged;
  for (const auto& [host, trusted] : trustedPeers_) {
    if (trusted) merged[host] = {host, true, std::nullopt};
  }
  for (const auto& [host, until] : sessionApproved_) {
    if (at >= until) continue;
    Standing& entry = merged[host];
    entry.host = host;
    entry.approvedUntil = until;
  }
  std::vector<Standing> out;
  out.reserve(merged.size());
  for (auto& [host, entry] : merged) out.push_back(std::move(entry));
  return out;
}

bool TransferAuth::decide(const std::string& requestId, bool accept, bool trust) {
  const auto at = now();
  const auto until = at + approvalWindow_;
  std::shared_ptr<Held::Slot> slot;
  {
    // The slot is filled under mu_ together with the approval, so that an answer approves exactly
    // when it decides: a request that expires meanwhile closes its slot first, or takes this one.
    std::lock_guard lock(mu_);
    auto it = pendingDecisions_.find(requestId);
    if (it == pendingDecisions_.end()) return false;
    slot = it->second;
    {
      std::lock_guard decision(slot->mu);
      if (slot->accept || slot->closed) return false;
      slot->accept = accept;
    }
    if (accept) {
      // The user was asked about these files only: nothing else of the host's is let in.
      if (slot->batch) {
        batches_.Open(slot->host, slot->batchId, *slot->batch, at);
      } else {
        sessionApproved_[slot->host] = until;
      }
      if (trust) trustedPeers_[slot->host] = true;
    } else {
      sessionApproved_.erase(slot->host);
      uploadGrants_.erase(slot->host);
      batches_.Drop(slot->host);
    }
  }
  slot->filled.notify_all();
  return true;
}

void TransferAuth::OpenBatch(const std::string& host, const std::string& id,
                             const BatchDeclaration& declared) {
  const auto at = now();
  std::lock_guard lock(mu_);
  batches_.Open(host, id, declared, at);
}

bool TransferAuth::TakeBatchFile(const std::string& host, const std::string& id,
                                 const std::string& name, int64_t size) {
  const auto at = now();
  std::lock_guard lock(mu_);
  return batches_.Take(host, id, name, size, at);
}

void TransferAuth::UploadStarted(const std::string& host) {
  const auto at = now();
  std::lock_guard lock(mu_);
  batches_.UploadStarted(host, at);
}

void TransferAuth::UploadEnded(const std::string& host) {
  const auto at = now();
  std::lock_guard lock(mu_);
  batches_.UploadEnded(host, at);
}

std::unique_ptr<TransferAuth::Held> TransferAuth::Hold(
    const std::string& host, int64_t nowMs, const std::string& batchId,
    const std::optional<BatchDeclaration>& batch) {
  auto slot = std::make_shared<Held::Slot>(host);
  if (batch) {
    slot->batchId = batchId;
    slot->batch = batch;
  }
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (pendingDecisions_.size() >= kMaxHeldAuthTotal) return nullptr;
    size_t& fromHost = heldPerHost_[host];
    if (fromHost >= kMaxHeldAuthPerHost) return nullptr;
    ++fromHost;
    // Two requests from one host within a millisecond must not share a decision.
    for (int64_t ms = nowMs;; ++ms) {
      id = fmt::format("{}_{}", host, ms);
      if (pendingDecisions_.emplace(id, slot).second) break;
    }
  }
  return std::unique_ptr<Held>(new Held(*this, host, std::move(id), std::move(slot)));
}

size_t TransferAuth::HeldCount() const {
  std::lock_guard lock(mu_);
  return pendingDecisions_.size();
}

TransferAuth::Held::Held(TransferAuth& auth, std::string host, std::string id,
                         std::shared_ptr<Slot> slot)
    : auth_(auth), host_(std::move(host)), id_(std::move(id)), slot_(std::move(slot)) {}

TransferAuth::Held::~Held() {
  std::lock_guard lock(auth_.mu_);
  auth_.pendingDecisions_.erase(id_);
  auto it = auth_.heldPerHost_.find(host_);
  if (it != auth_.heldPerHost_.end() && --it->second == 0) auth_.heldPerHost_.erase(it);
}

TransferAuth::Outcome TransferAuth::Held::Wait(std::stop_token stop,
                                               std::chrono::milliseconds hold) {
  std::unique_lock lock(slot_->mu);
  // The wait runs on the steady clock whatever clock approvals use: a test shortens the hold
  // itself instead of faking its passing.
  const bool decided =
      slot_->filled.wait_for(lock, stop, hold, [&] { return slot_->accept.has_value(); });
  if (decided) return *slot_->accept ? Outcome::kAccepted : Outcome::kDeclined;
  slot_->closed = true;
  return stop.stop_requested() ? Outcome::kAbandoned : Outcome::kExpired;
}

}  // namespace lumodesk::sync
