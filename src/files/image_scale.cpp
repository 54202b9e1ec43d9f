// The bilinear resampler and the preview size rule.
#include <algorithm>
#include <cmath>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

inline uint8_t clampPixel(int32_t acc) {
  int32_t v = (acc + (kWeightOne >> 1)) >> kWeightBits;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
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
  const double support = std::max(scale, 1.0);  // tent radius in source pixels
  std::vector<double> w;
  for (int i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale - 0.5;
    int lo = static_cast<int>(std::ceil(center - support));
    int hi = static_cast<int>(std::floor(center + support));
    lo = std::max(lo, 0);
    hi = std::min(hi, src - 1);
    w.clear();
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      double weight = 1.0 - std::abs(j - center) / support;
      if (weight < 0) weight = 0;
      w.push_back(weight);
      sum += weight;
    }
    if (sum <= 0) {  // cannot happen for sane sizes; take the nearest pixel
      lo = hi = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
      w.assign(1, 1.0);
      sum = 1;
    }
    t.start[i] = lo;
    t.count[i] = static_cast<int>(w.size());
    t.offset[i] = static_cast<int>(t.weights.size());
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
      reduced_(static_cast<size_t>(dstWidth) * srcHeight * 3, 0) {}

void RowScaler::PushRow(const uint8_t* rgb) {
  if (rowsIn_ >= srcH_) return;
  uint8_t* out = reduced_.data() + static_cast<size_t>(rowsIn_) * dstW_ * 3;
  ++rowsIn_;
  if (srcW_ == dstW_) {
    std::copy(rgb, rgb + static_cast<size_t>(srcW_) * 3, out);
    return;
  }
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
    out[0] = clampPixel(r);
    out[1] = clampPixel(g);
    out[2] = clampPixel(b);
    out += 3;
  }
}

RgbImage RowScaler::Finish() {
  RgbImage img;
  img.width = dstW_;
  img.height = dstH_;
  const size_t rowBytes = static_cast<size_t>(dstW_) * 3;
  if (srcH_ == dstH_) {
    img.pixels = std::move(reduced_);
    return img;
  }
  img.pixels.resize(rowBytes * dstH_);
  const Taps vertical = makeTaps(srcH_, dstH_);
  std::vector<int32_t> acc(rowBytes);
  for (int y = 0; y < dstH_; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int16_t* w = vertical.weights.data() + vertical.offset[y];
    for (int k = 0; k < vertical.count[y]; ++k) {
      const uint8_t* row = reduced_.data() + static_cast<size_t>(vertical.start[y] + k) * rowBytes;
      const int32_t wk = w[k];
      for (size_t e = 0; e < rowBytes; ++e) acc[e] += wk * row[e];
    }
    uint8_t* out = img.pixels.data() + static_cast<size_t>(y) * rowBytes;
    for (size_t e = 0; e < rowBytes; ++e) out[e] = clampPixel(acc[e]);
  }
  return img;
}

RgbImage ScaleBilinear(RgbImage src, int width, int height) {
  if (src.width == width && src.height == height) return src;
  RowScaler scaler(src.width, src.height, width, height);
  const size_t rowBytes = static_cast<size_t>(src.width) * 3;
  for (int y = 0; y < src.height; ++y) scaler.PushRow(src.pixels.data() + y * rowBytes);
  return scaler.Finish();
}

}  // namespace lumodesk::files
