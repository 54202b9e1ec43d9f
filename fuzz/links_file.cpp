// Links files as people write them, or as anything else leaves them.
#include "core/text.h"
#include "fuzz_support.h"
#include "quickjump/links.h"

namespace quickjump = lumodesk::quickjump;
using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto items = quickjump::parseLinksText(lumodesk::fuzz::AsText(data, size), 1700000000000);
  for (const auto& item : items) {
    // The scheme keeps the case it was written in.
    std::string scheme = lumodesk::ToLowerAscii(item.url.substr(0, 8));
    Require(scheme.starts_with("http://") || scheme.starts_with("https://"),
            "a link opens over http or https");
  }
  return 0;
}
