/*
 * Reads and writes the batch headers of an authorization. ParseBatchRequest checks the id first,
 * then count and bytes, and only then decodes names through splitNames, which takes no more than
 * the declared count. FormatBatchNames builds the names header a sender puts out within the same
 * limits of five names and 2048 bytes that the reader applies.
 */
#include "sync/net/peer_batch.h"

#include <algorithm>

#include "core/text.h"

namespace lumodesk::sync {

bool IsBatchId(std::string_view text) {
  if (text.size() < kMinBatchIdLength || text.size() > kMaxBatchIdLength) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::vector<std::string> splitNames(std::string_view value, int64_t count) {
  std::vector<std::string> names;
  if (value.size() > kMaxBatchNamesBytes) return names;
  // count is already at least 2 here; with count 2, a header listing five names yields at most
  // two.
  const size_t most = std::min<size_t>(kMaxBatchNamesShown, static_cast<size_t>(count));
  while (!value.empty() && names.size() < most) {
    const size_t slash = value.find('/');
    const std::string_view piece = value.substr(0, slash);
    value = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
    auto decoded = QueryUnescapeStrict(piece);
    // A piece that fails to decode or is blank is dropped but still consumed, so "a//b" gives the
    // names a and b.
    if (decoded && !TrimSpace(*decoded).empty()) names.push_back(std::move(*decoded));
  }
  return names;
}

}  // namespace

BatchRequest ParseBatchRequest(const http::Headers& headers, int64_t fileSize) {
  BatchRequest r;
  const std::string idText = headers.Get(kBatchIdHeader);
  const std::string_view id = TrimSpace(idText);
  if (!IsBatchId(id)) return r;
  r.id = std::string(id);
  // No count header: the request names its batch without declaring it, as every later
  // authorization does.
  if (!headers.Has(kBatchCountHeader)) return r;
  const std::string countText = headers.Get(kBatchCountHeader);
  const std::string bytesText = headers.Get(kBatchBytesHeader);
  const auto count = ParseDecimal<int64_t>(TrimSpace(countText));
  const auto bytes = ParseDecimal<int64_t>(TrimSpace(bytesText));
  if (!count || *count < 2 || *count > kMaxBatchFiles) return r;
  // A negative fileSize counts as 0; with fileSize 500, bytes of 400 drop the declaration.
  if (!bytes || *bytes < std::max<int64_t>(fileSize, 0)) return r;
  r.declaration =
      BatchDeclaration{*count, *bytes, splitNames(headers.Get(kBatchNamesHeader), *count)};
  return r;
}

std::string FormatBatchNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kMaxBatchNamesShown; ++i) {
    const std::string piece = QueryEscape(names[i]);
    const size_t grown = out.size() + (out.empty() ? 0 : 1) + piece.size();
    // Stops at the first empty or overlong piece instead of skipping it, so no name after it is
    // written; 2040 bytes so far plus "/" and a 10-byte piece would exceed 2048 and end the list.
    if (piece.empty() || grown > kMaxBatchNamesBytes) break;
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

}  // namespace lumodesk::sync
