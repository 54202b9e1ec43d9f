#include "sync/peer_client/digest_cache.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/clock.h"

namespace lumodesk::sync {

DigestCache::DigestCache(Reader reader) : reader_(std::move(reader)) {
  if (!reader_) {
    reader_ = [](const std::string& path, std::stop_token stop) {
      return dedup::ExtractMetadata(path, std::move(stop));
    };
  }
}

std::optional<DigestCache::Key> DigestCache::versionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Key{st.st_dev, st.st_ino, st.st_size, MtimeNs(st)};
}

void DigestCache::forget(const Key& key) {
  slots_.erase(key);
  order_.erase(std::find(order_.begin(), order_.end(), key));
}

dedup::FileMetadata DigestCache::Get(const std::string& path, std::stop_token stop) {
  const std::optional<Key> key = versionOf(path);
  if (!key) {
    ++reads_;
    return reader_(path, stop);
  }
  std::shared_ptr<Slot> slot;
  {
    std::unique_lock lock(mu_);
    while (true) {
      auto it = slots_.find(*key);
      if (it == slots_.end()) break;
      slot = it->second;
      // Another job reads this version now: its result serves here too.
      cv_.wait(lock, stop, [&] { return slot->done; });
      if (!slot->done) return {};  // stopped while waiting
      if (slot->kept) return slot->value;
      // That reading was stopped or saw the file change, and left nothing: look again.
    }
    slot = std::make_shared<Slot>();
    slots_.emplace(*key, slot);
    order_.push_back(*key);
    while (slots_.size() > kDigestCacheEntries) {
      // The oldest version goes; a reading still running on it only loses its waiters' sharing.
      Key oldest = order_.front();
      order_.pop_front();
      slots_.erase(oldest);
    }
  }

  ++reads_;
  dedup::FileMetadata value = reader_(path, stop);
  const bool keep = !stop.stop_requested() && versionOf(path) == key;
  {
    std::lock_guard lock(mu_);
    slot->done = true;
    slot->kept = keep;
    slot->value = value;
    auto it = slots_.find(*key);
    if (!keep && it != slots_.end() && it->second == slot) forget(*key);
  }
  cv_.notify_all();
  return value;
}

}  // namespace lumodesk::sync
