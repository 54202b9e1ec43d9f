// Image decoding, scaling and encoding for previews, behind one interface. The format is
// recognised from the content (magic bytes), never from the name. Decoders read the file front
// to back, produce 8-bit RGB with any transparency composited over black (which is what a JPEG
// preview shows) and resample it to the preview size as the rows arrive.
//
// Memory: every decoder reads the image's header first, estimates the most its decoding will
// hold at once (the library's own buffers included: a progressive JPEG's coefficients, the whole
// image of an interlaced PNG or GIF, a lossless WebP's pixels, the file itself when the library
// needs all of it) and reserves that much from a MemoryBudget before anything large is
// allocated. An image whose estimate exceeds what one reservation may hold gets no preview, as
// a damaged file does; concurrent decodes wait until their estimates fit the budget together.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "files/memory_budget.h"

namespace lumodesk::files {

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif, kWebp };

// The format by the file's first bytes; kUnknown when none of the four matches.
ImageFormat SniffImageFormat(std::span<const uint8_t> data);

// Encoded bytes read front to back, from an open file or from memory. Not thread safe.
class ByteSource {
 public:
  // A file open for reading (not owned; the caller closes it) whose status gave `size` bytes.
  // Reading past `limit` bytes, as a file that grows meanwhile would, is a failure.
  ByteSource(int fd, int64_t size, int64_t limit);
  explicit ByteSource(std::span<const uint8_t> memory);
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Up to n of the next bytes without consuming them; fewer at the end.
  std::span<const uint8_t> Peek(size_t n);
  // n bytes into buf, fewer only at the end or after a failure.
  size_t Read(uint8_t* buf, size_t n);
  // Everything not yet read, for decoders that need the whole file at once. The bytes stay owned
  // by the source.
  Result<std::span<const uint8_t>> Rest();
  // The size of the whole input as known beforehand; estimates count it for Rest.
  int64_t Size() const { return size_; }
  // What Rest holds beyond the bytes themselves.
  static constexpr int64_t kRestSlack = int64_t{64} << 10;
  // Why reading stopped before the end, or "".
  const std::string& Failure() const { return failure_; }

 private:
  size_t fill(uint8_t* buf, size_t n);  // from the file or memory, past the buffered bytes

  int fd_ = -1;
  int64_t size_ = 0;
  int64_t limit_ = 0;
  int64_t consumed_ = 0;  // bytes taken from the file or memory so far
  std::span<const uint8_t> memory_;
  std::vector<uint8_t> buffered_;  // peeked, not yet read
  size_t bufferedPos_ = 0;
  std::unique_ptr<uint8_t[]> rest_;  // not zeroed first: it may be 25 MiB
  size_t restSize_ = 0;
  std::string failure_;
};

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
Size ThumbnailSize(int width, int height, int maxSide);

struct DecodedImage {
  Size original;         // the image's own size, from its header
  RgbImage image;        // exactly ThumbnailSize(original, maxSide)
  int64_t reserved = 0;  // the decoder's memory estimate that it reserved and stayed within
};

// Decodes the first image of a JPEG, PNG, GIF or WebP file into its preview. The error says why
// it could not, including a memory estimate above what the budget lets one image hold.
Result<DecodedImage> DecodeImage(ByteSource& source, int maxSide, MemoryBudget& budget);

// Bounds on the work of one decode, so that a small file declaring a huge canvas (a PNG or JPEG
// of one colour compresses a thousandfold) cannot take unbounded time: the image's own pixels
// and sides. Memory is bounded by the budget instead.
inline constexpr int64_t kMaxSourcePixels = int64_t{1} << 28;  // 16384 x 16384
inline constexpr int kMaxImageSide = 65535;

// Whether an image of this size may be decoded at all.
inline bool DecodableSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         int64_t{width} * height <= kMaxSourcePixels;
}

// Resamples rows as they arrive to exactly dstWidth x dstHeight with a Lanczos filter of three
// lobes, widened by the reduction so that large reductions weigh every source pixel; edges
// repeat their outermost pixels. Decoders that produce rows one by one feed it directly and
// never hold the full-size image: it keeps only the few horizontally reduced rows that the next
// output row still needs, in fixed point with six fractional bits.
class RowScaler {
 public:
  RowScaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
  // One source row of srcWidth RGB pixels; rows come top to bottom, srcHeight of them.
  void PushRow(const uint8_t* rgb);
  // The scaled image; rows that never arrived count as black.
  RgbImage Finish();
  // The most a scaler of these sizes holds, for memory estimates.
  static int64_t MemoryBytes(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

 private:
  struct Taps {
    std::vector<int> start;        // first source index per destination index
    std::vector<int> count;        // number of taps per destination index
    std::vector<int16_t> weights;  // count weights per destination index, summing to 1 << 14,
                                   // zero-padded to whole groups when made for rows
    std::vector<int> offset;       // where each destination index's weights begin
    int maxCount = 0;
  };
  static Taps makeTaps(int src, int dst, bool padded);
  void emitReadyRows();

  int srcW_, srcH_, dstW_, dstH_;
  int rowsIn_ = 0;
  int rowsOut_ = 0;
  Taps horizontal_;
  Taps vertical_;
  int ringRows_;
  std::vector<int16_t> planes_;  // the current source row, one zero-padded plane a channel
  std::vector<int16_t> ring_;  // ringRows_ reduced rows of dstW_ * 3 values; row r at r % ringRows_
  std::vector<int32_t> acc_;
  RgbImage out_;
};

// Encodes as baseline JPEG, 4:2:0, at the given quality (1..100).
Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image, int quality);

// Per-format decoders, selected by DecodeImage.
Result<DecodedImage> DecodeJpeg(ByteSource& source, int maxSide, MemoryBudget& budget);
Result<DecodedImage> DecodePng(ByteSource& source, int maxSide, MemoryBudget& budget);
Result<DecodedImage> DecodeGif(ByteSource& source, int maxSide, MemoryBudget& budget);
Result<DecodedImage> DecodeWebp(ByteSource& source, int maxSide, MemoryBudget& budget);

// The power-of-two reduction a decoder that can shrink while decoding applies first: the largest
// of 1, 2, 4 and 8 that leaves both sides at least 1.25 times the preview's, so that the Lanczos
// pass still has detail to work with. (vipsthumbnail leaves twice the size; on 12-megapixel
// photos, which that rule decodes at a quarter and this one at an eighth, the previews differ by
// 0.02 dB of PSNR while the quarter-size decode takes 15% longer; only on detail close to the
// preview's own resolution limit does the quarter size keep up to 1 dB more.)
int ShrinkOnLoad(Size original, Size preview);

}  // namespace lumodesk::files
