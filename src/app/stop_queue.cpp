/*
 * Turns the stop signals and a one-shot delayed stop into two descriptors that Wait polls
 * together: the constructor blocks the signals and routes them to a signalfd, OfferAfter arms a
 * monotonic timerfd, and Wait returns as soon as either becomes readable.
 */
#include "app/stop_queue.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>

namespace lumodesk::app {

StopQueue::StopQueue(std::initializer_list<int> signals) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int s : signals) sigaddset(&mask, s);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  signalFd_.reset(::signalfd(-1, &mask, SFD_CLOEXEC));
  timerFd_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
}

void StopQueue::OfferAfter(std::chrono::milliseconds delay) {
  if (offered_.exchange(true)) return;
  // A zero it_value would disarm the timer instead of firing it.
  const auto ns = std::max<int64_t>(std::chrono::nanoseconds(delay).count(), 1);
  itimerspec when{};
  // Example: 1500 ms is 1,500,000,000 ns, which becomes 1 s and 500,000,000 ns.
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  (void)::timerfd_settime(timerFd_.get(), 0, &when, nullptr);
}

void StopQueue::Wait() {
  pollfd p[2] = {{signalFd_.get(), POLLIN, 0}, {timerFd_.get(), POLLIN, 0}};
  while (::poll(p, 2, -1) <= 0) {
  }
}

}  // namespace lumodesk::app
