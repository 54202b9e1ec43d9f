// The Lanczos resampler and the preview size rule.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
// Horizontally reduced values keep this many fractional bits between the two passes, so the
// second pass does not add a rounding of its own; ringing past 0..255 is kept until the end.
constexpr int kMidBits = 6;
constexpr int kLobes = 3;

double lanczos(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The widest filter for a reduction from src to dst, in source pixels on either side.
double support(int src, int dst) { return kLobes * std::max(static_cast<double>(src) / dst, 1.0); }

int maxTaps(int src, int dst) {
  if (src == dst) return 1;
  return std::min(src, 2 * static_cast<int>(std::ceil(support(src, dst))) + 1);
}

}  // namespace

Size PreviewSize(int width, int height, int maxSide) {
  const int m = std::max(width, height);
  if (m <= maxSide) return {width, height};
  const double scale = static_cast<double>(maxSide) / m;
  // std::round rounds halves away from zero.
  int w = static_cast<int>(std::round(width * scale));
  int h = static_cast<int>(std::round(height * scale));
  return {std::max(w, 1), std::max(h, 1)};
}

RowScaler::Taps RowScaler::makeTaps(int src, int dst) {
  Taps t;
  t.start.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  const double stretch = std::max(scale, 1.0);
  const double radius = support(src, dst);
  std::vector<double> w;
  for (int i = 0; i < dst; ++i) {
    int lo, hi;
    w.clear();
    if (src == dst) {
      lo = hi = i;
      w.push_back(1.0);
    } else {
      const double center = (i + 0.5) * scale - 0.5;
      const int from = static_cast<int>(std::floor(center - radius)) + 1;
      const int to = static_cast<int>(std::ceil(center + radius)) - 1;
      // Taps beyond an edge fall on the edge pixel.
      lo = std::clamp(from, 0, src - 1);
      hi = std::clamp(to, 0, src - 1);
      w.assign(hi - lo + 1, 0.0);
      for (int j = from; j <= to; ++j)
        w[std::clamp(j, 0, src - 1) - lo] += lanczos((j - center) / stretch);
    }
    double sum = 0;
    for (double v : w) sum += v;
    if (std::abs(sum) < 1e-9) {  // cannot happen for sane sizes; take the nearest pixel
      lo = hi = std::clamp(static_cast<int>(std::lround((i + 0.5) * scale - 0.5)), 0, src - 1);
      w.assign(1, 1.0);
      sum = 1;
    }
    t.start[i] = lo;
    t.count[i] = static_cast<int>(w.size());
    t.offset[i] = static_cast<int>(t.weights.size());
    t.maxCount = std::max(t.maxCount, t.count[i]);
    int total = 0;
    size_t largest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      int q = static_cast<int>(std::lround(w[k] / sum * kWeightOne));
      t.weights.push_back(static_cast<int16_t>(q));
      total += q;
      if (w[k] > w[largest]) largest = k;
    }
    // Rounding must not brighten or darken flat areas: the weights sum to exactly one.
    t.weights[t.offset[i] + largest] += static_cast<int16_t>(kWeightOne - total);
  }
  return t;
}

RowScaler::RowScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcW_(srcWidth),
      srcH_(srcHeight),
      dstW_(dstWidth),
      dstH_(dstHeight),
      horizontal_(makeTaps(srcWidth, dstWidth)),
      vertical_(makeTaps(srcHeight, dstHeight)),
      ringRows_(std::max(vertical_.maxCount, 1)),
      ring_(static_cast<size_t>(ringRows_) * dstWidth * 3),
      acc_(static_cast<size_t>(dstWidth) * 3) {
  out_.width = dstWidth;
  out_.height = dstHeight;
  out_.pixels.resize(static_cast<size_t>(dstWidth) * dstHeight * 3);
}

int64_t RowScaler::MemoryBytes(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  const int64_t row = int64_t{dstWidth} * 3;
  const int64_t hTaps = int64_t{dstWidth} * maxTaps(srcWidth, dstWidth);
  const int64_t vTaps = int64_t{dstHeight} * maxTaps(srcHeight, dstHeight);
  return (hTaps + vTaps) * 2 + (int64_t{dstWidth} + dstHeight) * 12 +
         maxTaps(srcHeight, dstHeight) * row * 2 + row * 4 + row * dstHeight;
}

void RowScaler::PushRow(const uint8_t* rgb) {
  if (rowsIn_ >= srcH_) return;
  int16_t* out = ring_.data() + static_cast<size_t>(rowsIn_ % ringRows_) * dstW_ * 3;
  ++rowsIn_;
  if (srcW_ == dstW_) {
    for (size_t e = 0, n = static_cast<size_t>(srcW_) * 3; e < n; ++e)
      out[e] = static_cast<int16_t>(rgb[e] << kMidBits);
  } else {
    constexpr int kShift = kWeightBits - kMidBits;
    const Taps& t = horizontal_;
    for (int x = 0; x < dstW_; ++x) {
      const uint8_t* p = rgb + static_cast<size_t>(t.start[x]) * 3;
      const int16_t* w = t.weights.data() + t.offset[x];
      int32_t r = 0, g = 0, b = 0;
      for (int k = 0, n = t.count[x]; k < n; ++k, p += 3) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
      }
      out[0] = static_cast<int16_t>((r + (1 << (kShift - 1))) >> kShift);
      out[1] = static_cast<int16_t>((g + (1 << (kShift - 1))) >> kShift);
      out[2] = static_cast<int16_t>((b + (1 << (kShift - 1))) >> kShift);
      out += 3;
    }
  }
  emitReadyRows();
}

void RowScaler::emitReadyRows() {
  constexpr int kShift = kWeightBits + kMidBits;
  const size_t rowValues = static_cast<size_t>(dstW_) * 3;
  while (rowsOut_ < dstH_) {
    const int first = vertical_.start[rowsOut_], n = vertical_.count[rowsOut_];
    if (first + n > rowsIn_) return;  // a row it needs has not arrived
    const int16_t* w = vertical_.weights.data() + vertical_.offset[rowsOut_];
    int32_t* acc = acc_.data();
    std::fill(acc_.begin(), acc_.end(), 1 << (kShift - 1));
    for (int k = 0; k < n; ++k) {
      const int16_t* row = ring_.data() + static_cast<size_t>((first + k) % ringRows_) * rowValues;
      const int32_t wk = w[k];
      for (size_t e = 0; e < rowValues; ++e) acc[e] += wk * row[e];
    }
    uint8_t* out = out_.pixels.data() + static_cast<size_t>(rowsOut_) * rowValues;
    for (size_t e = 0; e < rowValues; ++e)
      out[e] = static_cast<uint8_t>(std::clamp(acc[e] >> kShift, 0, 255));
    ++rowsOut_;
  }
}

RgbImage RowScaler::Finish() {
  if (rowsIn_ < srcH_) {
    std::vector<uint8_t> black(static_cast<size_t>(srcW_) * 3, 0);
    while (rowsIn_ < srcH_) PushRow(black.data());
  }
  return std::move(out_);
}

}  // namespace lumodesk::files
