// What the entry thread waits on until the process is to stop: SIGINT and SIGTERM, and the UI's
// Quit. The Quit's delay is a timer of the queue itself, so that asking for a stop "in a moment"
// starts no thread and leaves nothing behind that could outlive the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>

#include "core/fd.h"

namespace lumodesk::app {

class StopQueue {
 public:
  // Takes over the delivery of signals: they are blocked in the calling thread, and so in every
  // thread it starts afterwards, and from then on only make Wait return. Make the queue before
  // any thread starts. The signals stay blocked for the rest of the process, so that one that
  // arrives during the stop sequence is absorbed rather than cutting it short.
  explicit StopQueue(std::initializer_list<int> signals);

  // From any thread, without blocking: Wait returns once delay has passed. A request made while
  // one is pending is dropped; the process stops once.
  void OfferAfter(std::chrono::milliseconds delay);

  // On the entry thread: returns when a signal arrived or an offered stop fell due.
  void Wait();

 private:
  UniqueFd signalFd_;
  UniqueFd timerFd_;
  std::atomic<bool> offered_{false};
};

}  // namespace lumodesk::app
