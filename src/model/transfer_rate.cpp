/*
 * Each count lands in a sample that closes once kSampleSpan has passed; the first sample sets the
 * speed outright, later ones pull it towards themselves, and the time left comes from the latest
 * count at that speed.
 */
#include "model/transfer_rate.h"

#include <cmath>

namespace lumodesk::model {

void TransferRate::Start(TimePoint at, int64_t bytes) {
  started_ = true;
  measured_ = false;
  sampleStart_ = at;
  sampleBytes_ = bytes;
  bytes_ = bytes;
  rate_ = 0;
}

void TransferRate::Update(TimePoint at, int64_t bytes) {
  if (!started_) return Start(at, bytes);
  if (bytes < bytes_ || at < sampleStart_) return;
  bytes_ = bytes;
  const auto span = at - sampleStart_;
  if (span < kSampleSpan) return;
  const double seconds = std::chrono::duration<double>(span).count();
  const double sample = static_cast<double>(bytes - sampleBytes_) / seconds;
  if (!measured_) {
    rate_ = sample;
    measured_ = true;
  } else {
    // A longer sample weighs more: with the default 2000 ms, a 250 ms sample moves the speed 1 -
    // e^-0.125, about 12% of the way, and a 2 s sample about 63%.
    const double share = 1.0 - std::exp(-seconds / std::chrono::duration<double>(tau_).count());
    rate_ += share * (sample - rate_);
  }
  sampleStart_ = at;
  sampleBytes_ = bytes;
}

int64_t TransferRate::BytesPerSecond() const {
  return measured_ ? static_cast<int64_t>(std::llround(rate_)) : 0;
}

std::optional<int64_t> TransferRate::SecondsLeft(int64_t total) const {
  if (total < 1) return std::nullopt;
  if (bytes_ >= total) return 0;
  const int64_t rate = BytesPerSecond();
  if (rate <= 0) return std::nullopt;
  const int64_t left = total - bytes_;
  // Rounded up: 1000 bytes left at 300 B/s gives (1000 + 299) / 300 = 4 seconds.
  return (left + rate - 1) / rate;
}

}  // namespace lumodesk::model
