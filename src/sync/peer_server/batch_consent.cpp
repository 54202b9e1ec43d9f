/*
 * Keeps, per sender host and batch id, what an accepted batch allows and how much of it is used,
 * in a two-level map. Open adds or restarts a batch, first evicting the least recently used ones
 * to stay within the per-host and total bounds. Take forgets a batch found past its time, lets a
 * recently taken file through again for free, and otherwise charges the file against the declared
 * count and bytes. UploadStarted and UploadEnded move a per-batch upload counter that keeps
 * batches in use while uploads run.
 */
#include "sync/peer_server/batch_consent.h"

#include <algorithm>

#include "sync/peer_server/limits.h"

namespace lumodesk::sync {

bool BatchConsent::inUse(const Batch& b, TimePoint now) const {
  // For example, with lastUse at t and a 600 s limit, a batch with no uploads is in use at t+599 s
  // and not at t+600 s.
  return b.uploads > 0 || now < b.lastUse + kBatchIdleLimit;
}

// With a null host every batch of every host is a candidate; otherwise only that host's batches
// are.
void BatchConsent::dropLeastRecent(const std::string* host) {
  std::map<std::string, std::map<std::string, Batch>>::iterator oldestHost = hosts_.end();
  std::map<std::string, Batch>::iterator oldest;
  for (auto h = hosts_.begin(); h != hosts_.end(); ++h) {
    if (host != nullptr && h->first != *host) continue;
    for (auto b = h->second.begin(); b != h->second.end(); ++b) {
      // Strict less-than keeps the first batch found in map order when lastUse values tie.
      if (oldestHost == hosts_.end() || b->second.lastUse < oldest->second.lastUse) {
        oldestHost = h;
        oldest = b;
      }
    }
  }
  if (oldestHost == hosts_.end()) return;
  oldestHost->second.erase(oldest);
  // An emptied host entry is removed so that later finds and Count see no empty hosts.
  if (oldestHost->second.empty()) hosts_.erase(oldestHost);
}

void BatchConsent::Open(const std::string& host, const std::string& id,
                        const BatchDeclaration& declared, TimePoint now) {
  if (auto h = hosts_.find(host); h != hosts_.end()) {
    // Erasing the id first means a reopened batch neither counts against the per-host bound nor
    // keeps its old usage.
    h->second.erase(id);
    if (h->second.size() >= kMaxBatchesPerHost) dropLeastRecent(&host);
  }
  if (Count() >= kMaxBatchesTotal) dropLeastRecent(nullptr);
  Batch b;
  b.count = declared.count;
  b.bytes = declared.bytes;
  b.lastUse = now;
  hosts_[host][id] = std::move(b);
}

bool BatchConsent::Take(const std::string& host, const std::string& id, const std::string& name,
                        int64_t size, TimePoint now) {
  auto h = hosts_.find(host);
  if (h == hosts_.end()) return false;
  auto it = h->second.find(id);
  if (it == h->second.end()) return false;
  Batch& b = it->second;
  if (!inUse(b, now)) {
    h->second.erase(it);
    if (h->second.empty()) hosts_.erase(h);
    return false;
  }
  const std::pair<std::string, int64_t> file{name, size};
  const bool again = std::find(b.recent.begin(), b.recent.end(), file) != b.recent.end();
  if (!again) {
    // Comparing with the remaining bytes avoids overflowing usedBytes plus size: with 100 bytes
    // declared and 60 used, a 50-byte file is refused.
    if (size < 0 || b.usedCount >= b.count || size > b.bytes - b.usedBytes) return false;
    ++b.usedCount;
    b.usedBytes += size;
    b.recent.push_back(file);
    if (b.recent.size() > kBatchRecentFiles) b.recent.pop_front();
  }
  b.lastUse = now;
  return true;
}

void BatchConsent::UploadStarted(const std::string& host, TimePoint now) {
  auto h = hosts_.find(host);
  if (h == hosts_.end()) return;
  for (auto& [id, b] : h->second) {
    // Only batches in use when the upload starts are counted, so an expired batch is not revived
    // by it.
    if (inUse(b, now)) ++b.uploads;
  }
}

void BatchConsent::UploadEnded(const std::string& host, TimePoint now) {
  auto h = hosts_.find(host);
  if (h == hosts_.end()) return;
  for (auto& [id, b] : h->second) {
    if (b.uploads == 0) continue;
    --b.uploads;
    // Refreshing lastUse starts the idle window from the upload's end.
    b.lastUse = now;
  }
}

void BatchConsent::Drop(const std::string& host) { hosts_.erase(host); }

void BatchConsent::Clear() { hosts_.clear(); }

size_t BatchConsent::Count() const {
  size_t n = 0;
  for (const auto& [host, batches] : hosts_) n += batches.size();
  return n;
}

}  // namespace lumodesk::sync
