// The Lanczos resampler and the preview size rule. The inner loops use SSE2 where the target has
// it (every x86-64 does), with a plain loop computing the same sums elsewhere.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Horizontal weights come in groups of this many, zero-padded, so that a tap loop is whole SIMD
// steps; the source planes carry as many zeros past their end.
constexpr int kTapGroup = 8;

int roundUpTaps(int n) { return (n + kTapGroup - 1) / kTapGroup * kTapGroup; }

// The sum of w[k] * p[k] for k < n, n a multiple of kTapGroup.
inline int32_t dot(const int16_t* w, const int16_t* p, int n) {
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < n; k += kTapGroup) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b));
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
#else
  int32_t sum = 0;
  for (int k = 0; k < n; ++k) sum += w[k] * p[k];
  return sum;
#endif
}

}  // namespace

Size ThumbnailSize(int width, int height, int maxSide) {
  const int m = std::max(width, height);
  if (m <= maxSide) return {width, height};
  const double scale = static_cast<double>(maxSide) / m;
  // std::round rounds halves away from zero.
  int w = static_cast<int>(std::round(width * scale));
  int h = static_cast<int>(std::round(height * scale));
  return {std::max(w, 1), std::max(h, 1)};
}

RowScaler::Taps RowScaler::makeTaps(int src, int dst, bool padded) {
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
    if (padded) t.weights.resize(t.offset[i] + roundUpTaps(t.count[i]), 0);
  }
  return t;
}

RowScaler::RowScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcW_(srcWidth),
      srcH_(srcHeight),
      dstW_(dstWidth),
      dstH_(dstHeight),
      horizontal_(makeTaps(srcWidth, dstWidth, true)),
      vertical_(makeTaps(srcHeight, dstHeight, false)),
      ringRows_(std::max(vertical_.maxCount, 1)),
      planes_(srcWidth == dstWidth ? 0 : 3 * (static_cast<size_t>(srcWidth) + kTapGroup), 0),
      ring_(static_cast<size_t>(ringRows_) * dstWidth * 3),
      acc_(static_cast<size_t>(dstWidth) * 3) {
  out_.width = dstWidth;
  out_.height = dstHeight;
  out_.pixels.resize(static_cast<size_t>(dstWidth) * dstHeight * 3);
}

int64_t RowScaler::MemoryBytes(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  const int64_t row = int64_t{dstWidth} * 3;
  const int64_t hTaps = int64_t{dstWidth} * roundUpTaps(maxTaps(srcWidth, dstWidth));
  const int64_t vTaps = int64_t{dstHeight} * maxTaps(srcHeight, dstHeight);
  return (hTaps + vTaps) * 2 + (int64_t{dstWidth} + dstHeight) * 12 +
         3 * (int64_t{srcWidth} + kTapGroup) * 2 + maxTaps(srcHeight, dstHeight) * row * 2 +
         row * 4 + row * dstHeight;
}

void RowScaler::PushRow(const uint8_t* rgb) {
  if (rowsIn_ >= srcH_) return;
  int16_t* out = ring_.data() + static_cast<size_t>(rowsIn_ % ringRows_) * dstW_ * 3;
  ++rowsIn_;
  if (srcW_ == dstW_) {
    for (size_t e = 0, n = static_cast<size_t>(srcW_) * 3; e < n; ++e)
      out[e] = static_cast<int16_t>(rgb[e] << kMidBits);
  } else {
    // One plane a channel, so that each output value is a dot product of contiguous taps.
    const size_t plane = static_cast<size_t>(srcW_) + kTapGroup;
    int16_t* r = planes_.data();
    int16_t* g = r + plane;
    int16_t* b = g + plane;
    for (int x = 0; x < srcW_; ++x, rgb += 3) {
      r[x] = rgb[0];
      g[x] = rgb[1];
      b[x] = rgb[2];
    }
    constexpr int kShift = kWeightBits - kMidBits;
    constexpr int32_t kHalf = 1 << (kShift - 1);
    const Taps& t = horizontal_;
    for (int x = 0; x < dstW_; ++x, out += 3) {
      const int16_t* w = t.weights.data() + t.offset[x];
      const int n = roundUpTaps(t.count[x]), at = t.start[x];
      out[0] = static_cast<int16_t>((dot(w, r + at, n) + kHalf) >> kShift);
      out[1] = static_cast<int16_t>((dot(w, g + at, n) + kHalf) >> kShift);
      out[2] = static_cast<int16_t>((dot(w, b + at, n) + kHalf) >> kShift);
    }
  }
  emitReadyRows();
}

void RowScaler::emitReadyRows() {
  constexpr int kShift = kWeightBits + kMidBits;
  constexpr int32_t kHalf = 1 << (kShift - 1);
  const size_t rowValues = static_cast<size_t>(dstW_) * 3;
  while (rowsOut_ < dstH_) {
    const int first = vertical_.start[rowsOut_], n = vertical_.count[rowsOut_];
    if (first + n > rowsIn_) return;  // a row it needs has not arrived
    const int16_t* w = vertical_.weights.data() + vertical_.offset[rowsOut_];
    auto row = [&](int k) {
      return ring_.data() + static_cast<size_t>((first + k) % ringRows_) * rowValues;
    };
    uint8_t* out = out_.pixels.data() + static_cast<size_t>(rowsOut_) * rowValues;
    size_t e = 0;
#if defined(__SSE2__)
    // Eight values at a time, two taps a multiply-add: the rows' values interleaved pairwise
    // against the pair of weights.
    for (; e + 8 <= rowValues; e += 8) {
      __m128i lo = _mm_set1_epi32(kHalf), hi = lo;
      for (int k = 0; k < n; k += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(k) + e));
        const bool pair = k + 1 < n;
        const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row(k + 1) + e))
                               : _mm_setzero_si128();
        const int32_t w0 = static_cast<uint16_t>(w[k]);
        const int32_t w1 =
            pair
                ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16)
                : 0;
        const __m128i weights = _mm_set1_epi32(w0 | w1);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights));
      }
      const __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, kShift), _mm_srai_epi32(hi, kShift));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + e), _mm_packus_epi16(words, words));
    }
#endif
    if (e < rowValues) {
      std::fill(acc_.begin() + static_cast<ptrdiff_t>(e), acc_.end(), kHalf);
      for (int k = 0; k < n; ++k) {
        const int16_t* values = row(k);
        const int32_t wk = w[k];
        for (size_t i = e; i < rowValues; ++i) acc_[i] += wk * values[i];
      }
      for (size_t i = e; i < rowValues; ++i)
        out[i] = static_cast<uint8_t>(std::clamp(acc_[i] >> kShift, 0, 255));
    }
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
