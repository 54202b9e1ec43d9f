// The batches that users let come with one answer each: per sender host (keyed as approvals are,
// transfer_auth.h), per batch id, what the declaration allowed and what has come of it. An
// accepted batch lets through authorizations that name its id, each new file counted against the
// declared count and bytes, for as long as the batch is in use; it opens nothing for requests
// that do not name it.
//
// A batch is in use while an upload from its host runs, and for kBatchIdleLimit after its last
// authorization or the end of its host's last upload: however long the whole batch takes, a
// sender that stops for good leaves nothing open for long.
//
// Not thread-safe: TransferAuth holds it under its own lock. Pure: time comes in as arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "sync/net/peer_batch.h"

namespace lumodesk::sync {

class BatchConsent {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The user accepted the declared batch of host. An id the host holds already starts afresh;
  // past kMaxBatchesPerHost the host's least recently used batch goes, and past
  // kMaxBatchesTotal the least recently used of any host.
  void Open(const std::string& host, const std::string& id, const BatchDeclaration& declared,
            TimePoint now);
  // Whether the file (its stored name and size) may come under batch id of host: the batch is in
  // use, and the file was let through already under it (a second asking for the same file, as
  // with a digest asked for) or fits in what is left of the count and the bytes, which it then
  // takes. A batch past its time is forgotten here.
  bool Take(const std::string& host, const std::string& id, const std::string& name, int64_t size,
            TimePoint now);
  // An upload from host begins or ends: its batches stay in use meanwhile, and from its end on.
  void UploadStarted(const std::string& host, TimePoint now);
  void UploadEnded(const std::string& host, TimePoint now);
  // Forgets the batches of host, or of everyone.
  void Drop(const std::string& host);
  void Clear();
  // Batches held now, in use or not yet found past their time.
  size_t Count() const;

 private:
  struct Batch {
    int64_t count = 0;  // as declared
    int64_t bytes = 0;
    int64_t usedCount = 0;
    int64_t usedBytes = 0;
    // The latest files let through (stored name and size), at most kBatchRecentFiles: a sender
    // asks again for a file it was just let send (a digest asked for, a kept connection dialled
    // again), never for one long done.
    std::deque<std::pair<std::string, int64_t>> recent;
    TimePoint lastUse{};
    int uploads = 0;  // uploads from the host running since the batch was in use
  };
  bool inUse(const Batch& b, TimePoint now) const;
  void dropLeastRecent(const std::string* host);

  std::map<std::string, std::map<std::string, Batch>> hosts_;
};

}  // namespace lumodesk::sync
