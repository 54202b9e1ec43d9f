// One image decoder behind the preview route (chosen by FUZZ_CODEC_*), given the file as the
// preview code gives it: read from an open file, with the route's preview size and budget.
#include "files/image_codec.h"
#include "files/service.h"
#include "fuzz_support.h"

namespace files = lumodesk::files;
using lumodesk::fuzz::Require;

namespace {

lumodesk::Result<files::DecodedImage> Decode(files::ByteSource& source,
                                             files::MemoryBudget& budget) {
  constexpr int kMaxSide = 360;
#if defined(FUZZ_CODEC_JPEG)
  return files::DecodeJpeg(source, kMaxSide, budget);
#elif defined(FUZZ_CODEC_PNG)
  return files::DecodePng(source, kMaxSide, budget);
#elif defined(FUZZ_CODEC_GIF)
  return files::DecodeGif(source, kMaxSide, budget);
#elif defined(FUZZ_CODEC_WEBP)
  return files::DecodeWebp(source, kMaxSide, budget);
#else
#error "define FUZZ_CODEC_JPEG, _PNG, _GIF or _WEBP"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static files::MemoryBudget budget(files::kThumbBudgetBytes, files::kThumbDecodeBytes);
  lumodesk::fuzz::MemFile file(data, size);
  files::ByteSource source(file.fd(), static_cast<int64_t>(size), static_cast<int64_t>(size));
  auto decoded = Decode(source, budget);
  if (!decoded) return 0;
  const auto& d = *decoded;
  Require(files::DecodableSize(d.original.width, d.original.height), "a decodable size");
  files::Size want = files::ThumbnailSize(d.original.width, d.original.height, 360);
  Require(d.image.width == want.width && d.image.height == want.height, "the preview's size");
  Require(d.image.pixels.size() == size_t(want.width) * want.height * 3, "RGB pixels");
  Require(d.reserved <= budget.PerHolder(), "within one reservation");
  return 0;
}
