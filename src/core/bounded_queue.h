// A queue with a fixed capacity that refuses what does not fit, for work that others on the
// network can make: a flood costs a bounded amount of memory and a count of what was dropped,
// never an ever longer wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace lumodesk {

// A FIFO that holds at most its capacity; a push into a full queue is refused and counted. Not
// thread-safe: its owner guards it.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  // False, and the item dropped, when the queue is full.
  bool TryPush(T item) {
    if (items_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    items_.push_back(std::move(item));
    if (items_.size() > highWater_) highWater_ = items_.size();
    return true;
  }
  std::optional<T> Pop() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  bool Full() const { return items_.size() >= capacity_; }
  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  size_t Capacity() const { return capacity_; }
  size_t HighWater() const { return highWater_; }
  uint64_t Dropped() const { return dropped_; }
  // Takes every waiting item out.
  std::deque<T> TakeAll() { return std::exchange(items_, {}); }

 private:
  size_t capacity_;
  std::deque<T> items_;
  size_t highWater_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace lumodesk
