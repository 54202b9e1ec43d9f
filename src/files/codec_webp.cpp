// WebP decoding with libwebp, which needs the whole file in memory and shrinks while decoding.
#include <webp/decode.h>

#include <algorithm>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

// The header (RIFF, VP8X and any ICC profile before the image's own chunk) is read from at most
// this much of the file's start.
constexpr size_t kWebpHeaderWindow = size_t{1} << 20;
// libwebp's state that does not grow with the image.
constexpr int64_t kWebpFixedBytes = int64_t{1} << 20;
// A lossless image's entropy codes are split into groups of five Huffman tables, at most 5710
// four-byte entries each group. The count is only in the bitstream; libwebp's own encoder keeps it
// under 2600, so that many are allowed for. libwebp has no limit of its own to enforce it.
constexpr int64_t kWebpHuffmanGroupBytes = int64_t{5710} * 4;
constexpr int64_t kWebpHuffmanGroups = 2600;

// What libwebp holds besides the file and the output: for lossless data, the image's ARGB pixels
// plus its cached rows, transform data (up to a quarter of the pixels again) and the Huffman
// tables; for lossy data, macroblock row caches (twice over with a worker thread) and, with an
// alpha channel, the alpha plane and its own lossless decoding; rescaling rows in both.
int64_t webpDecoderBytes(const WebPBitstreamFeatures& f, Size shrunk) {
  const int64_t w = f.width, h = f.height;
  const int64_t groups = std::min(((w + 3) / 4) * ((h + 3) / 4), kWebpHuffmanGroups);
  const int64_t tables = groups * kWebpHuffmanGroupBytes;
  const bool lossless = f.format != 1;
  const bool lossy = f.format != 2;
  int64_t bytes = kWebpFixedBytes + 64 * int64_t{shrunk.width} * 4;
  int64_t lossyBytes = 0, losslessBytes = 0;
  if (lossless) losslessBytes = 4 * (w * h + 32 * w) + w * h + tables;
  if (lossy) {
    lossyBytes = 2 * 64 * (w + 16) * 2;
    if (f.has_alpha) lossyBytes += 2 * w * h + tables;
  }
  return bytes + std::max(lossyBytes, losslessBytes);
}

}  // namespace

Result<DecodedImage> DecodeWebp(ByteSource& source, int maxSide, MemoryBudget& budget) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Fail("webp: library version mismatch");
  {
    const auto head = source.Peek(kWebpHeaderWindow);
    if (WebPGetFeatures(head.data(), head.size(), &config.input) != VP8_STATUS_OK)
      return Fail("webp: invalid header");
  }
  const int width = config.input.width, height = config.input.height;
  if (!DecodableSize(width, height)) return Fail("webp: image empty or too large");
  if (config.input.has_animation) return Fail("webp: animated images are not supported");

  const Size target = ThumbnailSize(width, height, maxSide);
  // libwebp shrinks while decoding, straight to the preview size: its previews are as sharp as
  // vipsthumbnail's already, and a Lanczos pass from twice the size gained 0.05 dB for a sixth
  // more time.
  const bool shrink = target.width != width || target.height != height;
  const Size shrunk = target;
  const bool alpha = config.input.has_alpha != 0;
  const int channels = alpha ? 4 : 3;
  const int64_t estimate =
      webpDecoderBytes(config.input, shrunk) + source.Size() + ByteSource::kRestSlack +
      int64_t{shrunk.width} * shrunk.height * channels + int64_t{shrunk.width} * 3 +
      RowScaler::MemoryBytes(shrunk.width, shrunk.height, target.width, target.height);
  auto hold = budget.Reserve(estimate);
  if (!hold) return Fail("webp: " + hold.error().message);

  auto data = source.Rest();
  if (!data) return Fail("webp: " + data.error().message);
  if (shrink) {
    config.options.use_scaling = 1;
    config.options.scaled_width = shrunk.width;
    config.options.scaled_height = shrunk.height;
  }
  config.options.use_threads = 1;
  // Premultiplied output is transparency composited over black.
  std::vector<uint8_t> buf(static_cast<size_t>(shrunk.width) * shrunk.height * channels);
  config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buf.data();
  config.output.u.RGBA.stride = shrunk.width * channels;
  config.output.u.RGBA.size = buf.size();
  VP8StatusCode status = WebPDecode(data->data(), data->size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return Fail("webp: decode failed (" + std::to_string(status) + ")");

  DecodedImage out;
  out.original = {width, height};
  out.reserved = estimate;
  RowScaler scaler(shrunk.width, shrunk.height, target.width, target.height);
  std::vector<uint8_t> rgb(static_cast<size_t>(shrunk.width) * 3);
  for (int y = 0; y < shrunk.height; ++y) {
    const uint8_t* row = buf.data() + static_cast<size_t>(y) * shrunk.width * channels;
    if (alpha) {
      for (int x = 0; x < shrunk.width; ++x) {
        rgb[x * 3 + 0] = row[x * 4 + 0];
        rgb[x * 3 + 1] = row[x * 4 + 1];
        rgb[x * 3 + 2] = row[x * 4 + 2];
      }
      row = rgb.data();
    }
    scaler.PushRow(row);
  }
  out.image = scaler.Finish();
  return out;
}

}  // namespace lumodesk::files
