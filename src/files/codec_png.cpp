// PNG decoding with libspng. Non-interlaced images are decoded row by row straight into the
// scaler, so a large PNG never exists in memory at full size; interlaced ones deliver their rows
// pass by pass and need the whole image first.
#include <spng.h>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

struct SpngCtx {
  spng_ctx* ctx = spng_ctx_new(0);
  ~SpngCtx() { spng_ctx_free(ctx); }
};

std::string spngError(int err) { return std::string("png: ") + spng_strerror(err); }

// Composites an RGBA row over black into RGB, which is what a JPEG of it shows.
void flattenRow(const uint8_t* rgba, uint8_t* rgb, int width) {
  for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    const unsigned a = rgba[3];
    rgb[0] = static_cast<uint8_t>((rgba[0] * a + 127) / 255);
    rgb[1] = static_cast<uint8_t>((rgba[1] * a + 127) / 255);
    rgb[2] = static_cast<uint8_t>((rgba[2] * a + 127) / 255);
  }
}

// Bounds for ancillary chunks, which a preview does not need: one chunk, and all that libspng
// keeps of them (text, ICC profile, EXIF) together. Real files stay far below.
constexpr size_t kChunkLimit = size_t{4} << 20;
constexpr size_t kChunkCacheLimit = size_t{8} << 20;
// libspng's and zlib's state that does not grow with the image.
constexpr int64_t kPngFixedBytes = int64_t{256} << 10;
// The header is the signature and the IHDR chunk.
constexpr size_t kPngHeaderBytes = 33;

}  // namespace

Result<DecodedImage> DecodePng(ByteSource& source, int maxSide, MemoryBudget& budget) {
  spng_ihdr ihdr{};
  {
    const auto head = source.Peek(kPngHeaderBytes);
    SpngCtx h;
    if (h.ctx == nullptr) return Fail("png: cannot create decoder");
    if (int err = spng_set_png_buffer(h.ctx, head.data(), head.size())) return Fail(spngError(err));
    if (int err = spng_get_ihdr(h.ctx, &ihdr)) return Fail(spngError(err));
  }
  const int width = static_cast<int>(ihdr.width), height = static_cast<int>(ihdr.height);
  if (!DecodableSize(width, height)) return Fail("png: image empty or too large");
  const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
  const Size target = ThumbnailSize(width, height, maxSide);

  // libspng decodes from the whole file in memory. Its row buffers hold up to eight bytes a
  // pixel (16-bit RGBA); ours four and three.
  const int64_t w = width;
  int64_t estimate = kPngFixedBytes + source.Size() + ByteSource::kRestSlack + kChunkCacheLimit +
                     4 * (8 * w + 64) + 7 * w +
                     RowScaler::MemoryBytes(width, height, target.width, target.height);
  if (interlaced) estimate += 4 * w * height;
  auto hold = budget.Reserve(estimate);
  if (!hold) return Fail("png: " + hold.error().message);

  auto data = source.Rest();
  if (!data) return Fail("png: " + data.error().message);
  SpngCtx s;
  if (s.ctx == nullptr) return Fail("png: cannot create decoder");
  spng_set_chunk_limits(s.ctx, kChunkLimit, kChunkCacheLimit);
  if (int err = spng_set_png_buffer(s.ctx, data->data(), data->size())) return Fail(spngError(err));

  spng_trns trns{};
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                     spng_get_trns(s.ctx, &trns) == 0;
  const int fmt = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  const size_t inRow = static_cast<size_t>(width) * (alpha ? 4 : 3);

  DecodedImage out;
  out.original = {width, height};
  out.reserved = estimate;
  RowScaler scaler(width, height, target.width, target.height);
  std::vector<uint8_t> flat(alpha ? static_cast<size_t>(width) * 3 : 0);
  auto push = [&](const uint8_t* row) {
    if (alpha) {
      flattenRow(row, flat.data(), width);
      scaler.PushRow(flat.data());
    } else {
      scaler.PushRow(row);
    }
  };

  if (interlaced) {
    std::vector<uint8_t> all(inRow * height);
    if (int err = spng_decode_image(s.ctx, all.data(), all.size(), fmt, SPNG_DECODE_TRNS))
      return Fail(spngError(err));
    for (int y = 0; y < height; ++y) push(all.data() + inRow * y);
  } else {
    if (int err =
            spng_decode_image(s.ctx, nullptr, 0, fmt, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) {
      return Fail(spngError(err));
    }
    std::vector<uint8_t> row(inRow);
    int err = 0;
    do {
      err = spng_decode_row(s.ctx, row.data(), row.size());
      if (err == 0 || err == SPNG_EOI) push(row.data());
    } while (err == 0);
    if (err != SPNG_EOI) return Fail(spngError(err));
  }
  out.image = scaler.Finish();
  return out;
}

}  // namespace lumodesk::files
