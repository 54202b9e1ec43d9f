// EXIF of received photos (JPEG, TIFF-layout raw files, HEIC), read to find duplicates: the input
// is the whole file. Also the date-time texts of the EXIF block, on their own.
#include "dedup/internal.h"
#include "fuzz_support.h"

namespace dedup = lumodesk::dedup;
using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lumodesk::fuzz::MemFile file(data, size);
  if (auto fields = dedup::readExifFields(file.Path())) {
    Require(fields->captureTime.has_value() == !fields->captureStamp.empty(),
            "a capture time comes with its stamp");
  }
  std::string_view text = lumodesk::fuzz::AsText(data, size);
  size_t split = text.find('|');
  auto when = dedup::parseExifDateTime(
      text.substr(0, split), split == std::string_view::npos ? "" : text.substr(split + 1));
  if (when) Require(when->stamp.size() >= 17, "a stamp is YYYY-MM-DD_HHMMSS");
  return 0;
}
