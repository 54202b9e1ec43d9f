// A shared allowance of bytes for work whose memory can be told before it is allocated, such as
// decoding an image once its header is read. Each piece of work reserves its estimate, allocates
// within it and releases it when done, so the sum held at once never exceeds the budget: small
// pieces run side by side, large ones wait their turn, and one larger than a single piece may
// ever hold is refused at once.
//
// Thread safety: every member may be called from any thread. Waiters are served in arrival
// order, so a large reservation is not overtaken forever by a stream of small ones; it cannot
// deadlock as long as nobody waits for a second reservation while holding one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/result.h"

namespace lumodesk::files {

class MemoryBudget {
 public:
  // total: the most held at once; perHolder: the most one reservation may ask for (at most total).
  MemoryBudget(int64_t total, int64_t perHolder);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Bytes held until destroyed (or moved from). The budget must outlive it.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    int64_t Bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Hold(MemoryBudget* owner, int64_t bytes) : owner_(owner), bytes_(bytes) {}
    MemoryBudget* owner_ = nullptr;
    int64_t bytes_ = 0;
  };

  // Waits until the bytes fit beside what others hold, then holds them. Fails without waiting
  // when they exceed the per-holder bound; the message names both figures.
  Result<Hold> Reserve(int64_t bytes);

  int64_t Total() const { return total_; }
  int64_t PerHolder() const { return perHolder_; }
  // The most that was ever held at once, and how many callers wait now; for tests and
  // diagnostics.
  int64_t PeakHeld() const;
  int Waiting() const;

 private:
  void release(int64_t bytes);

  const int64_t total_;
  const int64_t perHolder_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int64_t held_ = 0;         // guarded by mu_
  int64_t peak_ = 0;         // guarded by mu_
  uint64_t nextTicket_ = 0;  // guarded by mu_: the ticket the next caller draws
  uint64_t serving_ = 0;     // guarded by mu_: the ticket whose turn it is
  int waiting_ = 0;          // guarded by mu_
};

}  // namespace lumodesk::files
