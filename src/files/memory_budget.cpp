/*
 * Reserve checks the per-holder bound, draws a ticket and waits on cv_ until that ticket is served
 * and its bytes fit beside held_. Each Hold gives its bytes back through release when destroyed or
 * overwritten.
 */
#include "files/memory_budget.h"

#include <algorithm>
#include <string>
#include <utility>

namespace lumodesk::files {
namespace {

std::string megabytes(int64_t bytes) {
  // Rounds up to whole MiB, so 1 byte shows as "1 MiB" and 1048577 bytes as "2 MiB".
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

}  // namespace

MemoryBudget::MemoryBudget(int64_t total, int64_t perHolder)
    : total_(total), perHolder_(std::min(perHolder, total)) {}

MemoryBudget::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Hold& MemoryBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // Frees the bytes this Hold already has before taking the other's, so they are not lost.
    if (owner_ != nullptr) owner_->release(bytes_);
    owner_ = std::exchange(other.owner_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryBudget::Hold::~Hold() {
  if (owner_ != nullptr) owner_->release(bytes_);
}

Result<MemoryBudget::Hold> MemoryBudget::Reserve(int64_t bytes) {
  // A negative request is treated as zero.
  bytes = std::max<int64_t>(bytes, 0);
  if (bytes > perHolder_) {
    return Fail("needs " + megabytes(bytes) + ", more than the " + megabytes(perHolder_) +
                " one image may use");
  }
  std::unique_lock lock(mu_);
  const uint64_t ticket = nextTicket_++;
  ++waiting_;
  cv_.wait(lock, [&] { return serving_ == ticket && held_ + bytes <= total_; });
  --waiting_;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  // The turn passes on only after held_ includes these bytes, so the next ticket is judged against
  // them.
  ++serving_;
  lock.unlock();
  // The next in line may fit beside this one.
  cv_.notify_all();
  return Hold(this, bytes);
}

int64_t MemoryBudget::PeakHeld() const {
  std::lock_guard lock(mu_);
  return peak_;
}

int MemoryBudget::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void MemoryBudget::release(int64_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  // Wakes every waiter, because the caller whose turn it is may fit now.
  cv_.notify_all();
}

}  // namespace lumodesk::files
