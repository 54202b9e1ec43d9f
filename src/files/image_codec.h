// Image decoding, scaling and encoding for previews, behind one interface. The format is
// recognised from the content (magic bytes), never from the name. Decoders produce 8-bit RGB
// with any transparency already composited over black, which is what a JPEG preview shows; a
// decoder that can shrink while decoding does so, but never below the requested size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace lumodesk::files {

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif, kWebp };

// The format by the file's first bytes; kUnknown when none of the four matches.
ImageFormat SniffImageFormat(std::span<const uint8_t> data);

// Packed 8-bit RGB rows, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 3
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The size of a preview whose longer side is at most maxSide: the image's own size when it
// fits, else both sides scaled by maxSide / longer side, rounded half away from zero, at least 1.
Size PreviewSize(int width, int height, int maxSide);

struct DecodedImage {
  Size original;   // the image's own size, from its header
  RgbImage image;  // at least PreviewSize(original, maxSide) in both sides, at most original
};

// Decodes the first image of a JPEG, PNG, GIF or WebP file. The error says why it could not.
Result<DecodedImage> DecodeImage(std::span<const uint8_t> data, int maxSide);

// Bounds on the work and memory of one decode, so that a small file declaring a huge canvas (a
// PNG or JPEG of one colour compresses a thousandfold) cannot exhaust memory or time: the
// image's own pixels and sides, and the pixels of any whole image a decoder holds at once.
inline constexpr int64_t kMaxSourcePixels = int64_t{1} << 28;  // 16384 x 16384
inline constexpr int kMaxImageSide = 65535;
inline constexpr int64_t kMaxBufferPixels = int64_t{100} * 1000 * 1000;

// Whether an image of this size may be decoded at all.
inline bool DecodableSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         int64_t{width} * height <= kMaxSourcePixels;
}

// Resamples rows as they arrive to exactly dstWidth x dstHeight with a bilinear (tent) filter
// whose support widens with the reduction, so that large reductions average every source pixel
// instead of skipping some. Decoders that produce rows one by one feed it directly and never
// hold the full-size image. Only the horizontally reduced rows are kept until Finish.
class RowScaler {
 public:
  RowScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
  // One source row of srcWidth RGB pixels; rows come top to bottom, srcHeight of them.
  void PushRow(const uint8_t* rgb);
  // The scaled image; rows that never arrived count as black.
  RgbImage Finish();

 private:
  struct Taps {
    std::vector<int> start;        // first source index per destination index
    std::vector<int> count;        // number of taps per destination index
    std::vector<int16_t> weights;  // count weights per destination index, summing to 1 << 14
    std::vector<int> offset;       // where each destination index's weights begin
  };
  static Taps makeTaps(int src, int dst);

  int srcW_, srcH_, dstW_, dstH_;
  int rowsIn_ = 0;
  Taps horizontal_;
  std::vector<uint8_t> reduced_;  // srcH_ rows of dstW_ pixels
};

// Resamples a whole image to exactly width x height with RowScaler's filter. Same size returns
// the image unchanged.
RgbImage ScaleBilinear(RgbImage src, int width, int height);

// Encodes as baseline JPEG, 4:2:0, at the given quality (1..100).
Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image, int quality);

// Per-format decoders, selected by DecodeImage.
Result<DecodedImage> DecodeJpeg(std::span<const uint8_t> data, int maxSide);
Result<DecodedImage> DecodePng(std::span<const uint8_t> data, int maxSide);
Result<DecodedImage> DecodeGif(std::span<const uint8_t> data, int maxSide);
Result<DecodedImage> DecodeWebp(std::span<const uint8_t> data, int maxSide);

}  // namespace lumodesk::files
