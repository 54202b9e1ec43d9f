// WebP decoding with libwebp, which shrinks while decoding straight to the preview size.
#include <webp/decode.h>

#include "files/image_codec.h"

namespace lumodesk::files {

Result<DecodedImage> DecodeWebp(std::span<const uint8_t> data, int maxSide) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Fail("webp: library version mismatch");
  if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK)
    return Fail("webp: invalid header");
  const int width = config.input.width, height = config.input.height;
  if (!DecodableSize(width, height)) return Fail("webp: image empty or too large");
  if (config.input.has_animation) return Fail("webp: animated images are not supported");

  const Size target = PreviewSize(width, height, maxSide);
  if (int64_t{target.width} * target.height > kMaxBufferPixels) return Fail("webp: too large");
  if (target.width != width || target.height != height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = target.width;
    config.options.scaled_height = target.height;
  }
  config.options.use_threads = 1;
  // Premultiplied output is transparency composited over black.
  const bool alpha = config.input.has_alpha != 0;
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> buf(static_cast<size_t>(target.width) * target.height * channels);
  config.output.colorspace = alpha ? MODE_rgbA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = buf.data();
  config.output.u.RGBA.stride = target.width * channels;
  config.output.u.RGBA.size = buf.size();
  VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return Fail("webp: decode failed (" + std::to_string(status) + ")");

  if (alpha) {
    const size_t n = static_cast<size_t>(target.width) * target.height;
    for (size_t i = 0; i < n; ++i) {
      buf[i * 3 + 0] = buf[i * 4 + 0];
      buf[i * 3 + 1] = buf[i * 4 + 1];
      buf[i * 3 + 2] = buf[i * 4 + 2];
    }
    buf.resize(n * 3);
  }
  DecodedImage out;
  out.original = {width, height};
  out.image = {target.width, target.height, std::move(buf)};
  return out;
}

}  // namespace lumodesk::files
