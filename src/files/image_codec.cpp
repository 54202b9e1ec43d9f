// Format recognition, the decoder table, and the JPEG codec (TurboJPEG).
#include "files/image_codec.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>

namespace lumodesk::files {
namespace {

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h != nullptr) tjDestroy(h);
  }
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

std::string tjError(tjhandle h) { return std::string("jpeg: ") + tjGetErrorStr2(h); }

bool startsWith(std::span<const uint8_t> data, size_t at, const char* magic) {
  size_t n = std::strlen(magic);
  return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

}  // namespace

ImageFormat SniffImageFormat(std::span<const uint8_t> data) {
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return ImageFormat::kJpeg;
  if (startsWith(data, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (startsWith(data, 0, "GIF87a") || startsWith(data, 0, "GIF89a")) return ImageFormat::kGif;
  if (startsWith(data, 0, "RIFF") && startsWith(data, 8, "WEBP")) return ImageFormat::kWebp;
  return ImageFormat::kUnknown;
}

Result<DecodedImage> DecodeImage(std::span<const uint8_t> data, int maxSide) {
  switch (SniffImageFormat(data)) {
    case ImageFormat::kJpeg:
      return DecodeJpeg(data, maxSide);
    case ImageFormat::kPng:
      return DecodePng(data, maxSide);
    case ImageFormat::kGif:
      return DecodeGif(data, maxSide);
    case ImageFormat::kWebp:
      return DecodeWebp(data, maxSide);
    case ImageFormat::kUnknown:
      break;
  }
  return Fail("image: unknown format");
}

Result<DecodedImage> DecodeJpeg(std::span<const uint8_t> data, int maxSide) {
  TjHandle tj(tjInitDecompress());
  if (tj.h == nullptr) return Fail("jpeg: cannot create decoder");
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.h, data.data(), data.size(), &width, &height, &subsamp, &colorspace) !=
      0) {
    return Fail(tjError(tj.h));
  }
  if (!DecodableSize(width, height)) return Fail("jpeg: image empty or too large");
  // Shrink in the DCT domain as far as the preview allows: the smallest factor whose result
  // still covers the preview in both sides. The bilinear pass makes the exact size.
  const Size target = PreviewSize(width, height, maxSide);
  int numFactors = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&numFactors);
  tjscalingfactor best{1, 1};
  for (int i = 0; i < numFactors; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    if (TJSCALED(width, f) < target.width || TJSCALED(height, f) < target.height) continue;
    if (static_cast<int64_t>(f.num) * best.denom < static_cast<int64_t>(best.num) * f.denom)
      best = f;
  }
  DecodedImage out;
  out.original = {width, height};
  const int sw = TJSCALED(width, best), sh = TJSCALED(height, best);
  if (int64_t{sw} * sh > kMaxBufferPixels) return Fail("jpeg: image too large");

  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  std::vector<uint8_t> buf(static_cast<size_t>(sw) * sh * (cmyk ? 4 : 3));
  // Warnings (a truncated file, say) still give an image worth showing.
  if (tjDecompress2(tj.h, data.data(), data.size(), buf.data(), sw, 0, sh,
                    cmyk ? TJPF_CMYK : TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj.h) != TJERR_WARNING) {
    return Fail(tjError(tj.h));
  }
  if (cmyk) {
    // Adobe writes CMYK inverted, so the stored values are already "amount of light".
    const size_t n = static_cast<size_t>(sw) * sh;
    for (size_t i = 0; i < n; ++i) {
      const unsigned c = buf[i * 4], m = buf[i * 4 + 1], y = buf[i * 4 + 2], k = buf[i * 4 + 3];
      buf[i * 3 + 0] = static_cast<uint8_t>(c * k / 255);
      buf[i * 3 + 1] = static_cast<uint8_t>(m * k / 255);
      buf[i * 3 + 2] = static_cast<uint8_t>(y * k / 255);
    }
    buf.resize(n * 3);
  }
  out.image = {sw, sh, std::move(buf)};
  return out;
}

Result<std::vector<uint8_t>> EncodeJpeg(const RgbImage& image, int quality) {
  TjHandle tj(tjInitCompress());
  if (tj.h == nullptr) return Fail("jpeg: cannot create encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.h, image.pixels.data(), image.width, 0, image.height, TJPF_RGB, &jpeg, &size,
                  TJSAMP_420, quality, 0) != 0) {
    if (jpeg != nullptr) tjFree(jpeg);
    return Fail(tjError(tj.h));
  }
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

}  // namespace lumodesk::files
