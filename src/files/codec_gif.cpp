// GIF decoding with giflib: the first frame only, read record by record so that the frames
// after it are never decoded.
#include <gif_lib.h>

#include <cstring>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

struct Source {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<Source*>(gif->UserData);
  size_t n = std::min(static_cast<size_t>(len), src->data.size() - src->pos);
  std::memcpy(buf, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

std::string gifError(int err) {
  const char* text = GifErrorString(err);
  return std::string("gif: ") + (text != nullptr ? text : "decode failed");
}

}  // namespace

Result<DecodedImage> DecodeGif(std::span<const uint8_t> data, int maxSide) {
  Source src{data, 0};
  int err = 0;
  GifCloser file{DGifOpen(&src, readFromMemory, &err)};
  GifFileType* gif = file.gif;
  if (gif == nullptr) return Fail(gifError(err));

  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(gifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return Fail("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(gifError(gif->Error));
    const int width = gif->Image.Width, height = gif->Image.Height;
    if (!DecodableSize(width, height) || int64_t{width} * height > kMaxBufferPixels)
      return Fail("gif: image empty or too large");
    const ColorMapObject* cmap = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (cmap == nullptr) return Fail("gif: no color table");

    // Indices first (one byte a pixel): interlaced frames deliver their rows out of order.
    std::vector<GifByteType> indices(static_cast<size_t>(width) * height);
    if (gif->Image.Interlace) {
      static constexpr int kOffset[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kOffset[pass]; y < height; y += kStep[pass]) {
          if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * width], width) == GIF_ERROR)
            return Fail(gifError(gif->Error));
        }
      }
    } else {
      for (int y = 0; y < height; ++y) {
        if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * width], width) == GIF_ERROR)
          return Fail(gifError(gif->Error));
      }
    }

    DecodedImage out;
    out.original = {width, height};
    const Size target = PreviewSize(width, height, maxSide);
    RowScaler scaler(width, height, target.width, target.height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
      const GifByteType* idx = &indices[static_cast<size_t>(y) * width];
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &row[static_cast<size_t>(x) * 3];
        // Transparent and out-of-table pixels show as black.
        if (idx[x] == transparent || idx[x] >= cmap->ColorCount) {
          p[0] = p[1] = p[2] = 0;
        } else {
          const GifColorType& c = cmap->Colors[idx[x]];
          p[0] = c.Red;
          p[1] = c.Green;
          p[2] = c.Blue;
        }
      }
      scaler.PushRow(row.data());
    }
    out.image = scaler.Finish();
    return out;
  }
}

}  // namespace lumodesk::files
