// The speed of a transfer and the time it still needs, from the byte counts a sender or a
// receiver sees at the moments it sees them. Pure: the caller passes the time of each count, so
// a test drives it with made-up time points.
//
// The speed is smoothed: bursts of a socket's buffer filling or a disk flushing must not make the
// banner's figures jump about. Counts come in at least kSampleSpan apart are one sample; the speed
// moves towards each sample by a share that grows with the sample's length (an exponential
// average with the time constant given), so a steady transfer settles within a few seconds and a
// change of speed shows within about that time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumodesk::model {

class TransferRate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Counts closer together than this are gathered into one sample.
  static constexpr std::chrono::milliseconds kSampleSpan{250};
  static constexpr std::chrono::milliseconds kDefaultTimeConstant{2'000};

  explicit TransferRate(std::chrono::milliseconds timeConstant = kDefaultTimeConstant)
      : tau_(timeConstant) {}

  // The transfer's first moment and the bytes already there (a resumed file starts above 0).
  void Start(TimePoint at, int64_t bytes = 0);
  // bytes moved in all by the moment at. Counts that go back (or a moment before the last) are
  // ignored; a first count without Start starts the measurement.
  void Update(TimePoint at, int64_t bytes);

  // Bytes per second, rounded; 0 until a first sample has been taken.
  int64_t BytesPerSecond() const;
  // Whole seconds until total bytes are there at the current speed, rounded up; 0 when they are
  // there; none while the speed is unknown or 0, or when total is unknown (below 1).
  std::optional<int64_t> SecondsLeft(int64_t total) const;

 private:
  std::chrono::milliseconds tau_;
  bool started_ = false;
  bool measured_ = false;
  TimePoint sampleStart_{};
  int64_t sampleBytes_ = 0;  // the count at sampleStart_
  int64_t bytes_ = 0;        // the latest count
  double rate_ = 0;          // bytes per second
};

}  // namespace lumodesk::model
