// GIF decoding with giflib: the first frame only, read record by record so that the frames
// after it are never decoded. Non-interlaced frames go row by row into the scaler; interlaced
// ones deliver their rows out of order and need the frame's indices first, one byte a pixel.
#include <gif_lib.h>

#include <cstring>

#include "files/image_codec.h"

namespace lumodesk::files {
namespace {

// giflib's state that does not grow with the image: the LZW tables and colour maps.
constexpr int64_t kGifFixedBytes = int64_t{64} << 10;

// giflib's read callback: it reads from the ByteSource given to DGifOpen as its user data.
int readFromSource(GifFileType* gif, GifByteType* buf, int len) {
  return static_cast<int>(static_cast<ByteSource*>(gif->UserData)->Read(buf, len));
}

struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    // The close status is ignored; only the handle's memory matters here.
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

std::string gifError(int err) {
  const char* text = GifErrorString(err);
  return std::string("gif: ") + (text != nullptr ? text : "decode failed");
}

}  // namespace

Result<DecodedImage> DecodeGif(ByteSource& source, int maxSide, MemoryBudget& budget) {
  int err = 0;
  // GifCloser closes the handle on every return below, failures included.
  GifCloser file{DGifOpen(&source, readFromSource, &err)};
  GifFileType* gif = file.gif;
  if (gif == nullptr) return Fail(gifError(err));

  // Only the last graphics control extension read before the image applies to it.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return Fail(gifError(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return Fail("gif: no image");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      // ext[0] is the block's length, and a graphics control block needs 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks are drained so that the next record type is read at the right
      // place.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return Fail(gifError(gif->Error));
      }
      continue;
    }
    // Any other record type is skipped.
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return Fail(gifError(gif->Error));
    const int width = gif->Image.Width, height = gif->Image.Height;
    if (!DecodableSize(width, height)) return Fail("gif: image empty or too large");
    // A local colour table wins over the global one.
    const ColorMapObject* cmap = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    if (cmap == nullptr) return Fail("gif: no color table");
    const bool interlaced = gif->Image.Interlace;
    const Size target = ThumbnailSize(width, height, maxSide);
    // A 640x480 interlaced frame reserves 65536 + 2560 + 307200 bytes plus the scaler's share; a
    // non-interlaced one drops the 307200-byte index buffer.
    const int64_t estimate = kGifFixedBytes + int64_t{width} * 4 +
                             (interlaced ? int64_t{width} * height : 0) +
                             RowScaler::MemoryBytes(width, height, target.width, target.height);
    auto hold = budget.Reserve(estimate);
    if (!hold) return Fail("gif: " + hold.error().message);

    DecodedImage out;
    out.original = {width, height};
    out.reserved = estimate;
    RowScaler scaler(width, height, target.width, target.height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    auto push = [&](const GifByteType* idx) {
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
    };

    if (interlaced) {
      std::vector<GifByteType> indices(static_cast<size_t>(width) * height);
      // The four passes fill rows 0,8,16…, then 4,12…, then 2,6,10…, then 1,3,5…, each written
      // straight into its row of indices.
      static constexpr int kOffset[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kOffset[pass]; y < height; y += kStep[pass]) {
          if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * width], width) == GIF_ERROR)
            return Fail(gifError(gif->Error));
        }
      }
      // The scaler takes rows top to bottom, so they go to it only after all passes.
      for (int y = 0; y < height; ++y) push(&indices[static_cast<size_t>(y) * width]);
    } else {
      // A single row of indices is reused, so memory stays at width bytes.
      std::vector<GifByteType> indices(static_cast<size_t>(width));
      for (int y = 0; y < height; ++y) {
        if (DGifGetLine(gif, indices.data(), width) == GIF_ERROR) return Fail(gifError(gif->Error));
        push(indices.data());
      }
    }
    // Returning here means only the first image is decoded; the records after it are never read.
    out.image = scaler.Finish();
    return out;
  }
}

}  // namespace lumodesk::files
