// Query-component decoding: request queries, and the free-text peer headers (names, file names,
// camera make and model) that senders encode the same way.
#include "core/text.h"
#include "fuzz_support.h"
#include "http/request.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = lumodesk::fuzz::AsText(data, size);
  lumodesk::http::Query query(text);
  (void)query.Get("name");
  (void)query.Has("path");
  std::string lenient = lumodesk::QueryUnescape(text);
  std::string path = lumodesk::PathUnescape(text);
  Require(lenient.size() <= text.size() && path.size() <= text.size(), "decoding never grows");
  if (auto strict = lumodesk::QueryUnescapeStrict(text)) {
    Require(*strict == lenient, "a well-formed text decodes the same both ways");
  }
  // What a sender encodes, the receiver reads back unchanged.
  auto back = lumodesk::QueryUnescapeStrict(lumodesk::QueryEscape(text));
  Require(back && *back == text, "escape then unescape is the identity");
  return 0;
}
