// The metadata (SHA-256 digest, EXIF capture time and camera) that a send declares for each file,
// kept per file version so that sending one file to several devices reads and hashes it once.
//
// A file version is its device, inode, size and modification time in nanoseconds, as a status
// lookup that follows links sees them before the file is read; a file changed in any of these is
// read again. A version whose status differs after the reading (the file was written meanwhile)
// is not kept. Several jobs asking for the same version at once share one reading: the first
// reads, the others wait for it.
//
// Threads: every member may be called from any thread. mu_ guards the table; the reading itself
// runs without it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "dedup/dedup.h"

namespace lumodesk::sync {

// Versions remembered; the oldest goes first. A send names a few files, a move of a whole folder
// some hundreds; each entry is a few hundred bytes.
inline constexpr size_t kDigestCacheEntries = 1024;

class DigestCache {
 public:
  // How a file's metadata is read; the default is dedup::ExtractMetadata.
  using Reader = std::function<dedup::FileMetadata(const std::string& path, std::stop_token)>;

  explicit DigestCache(Reader reader = {});
  DigestCache(const DigestCache&) = delete;
  DigestCache& operator=(const DigestCache&) = delete;

  // The metadata of the file at path: remembered for its current version, or read now. A path
  // that cannot be looked up is read without being remembered (the reader then reports what it
  // can). When stop fires while this call reads or waits, the result is what the reader gave
  // up with (an empty digest) and nothing is remembered.
  dedup::FileMetadata Get(const std::string& path, std::stop_token stop = {});

  // Files read whole so far (each reading of a digest).
  int64_t Reads() const { return reads_.load(); }

 private:
  using Key = std::tuple<dev_t, ino_t, off_t, int64_t>;
  // One version being read or read: waiters sleep on cv until done.
  struct Slot {
    bool done = false;
    bool kept = false;  // done and valid for the version
    dedup::FileMetadata value;
  };

  static std::optional<Key> versionOf(const std::string& path);
  void forget(const Key& key);  // under mu_

  Reader reader_;
  std::atomic<int64_t> reads_{0};
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<Key, std::shared_ptr<Slot>> slots_;  // guarded by mu_
  std::list<Key> order_;                        // guarded by mu_; oldest first
};

}  // namespace lumodesk::sync
