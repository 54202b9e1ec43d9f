/*
 * Formats and parses the feature lists and builds the probe and cancel requests, both of which
 * carry this build's own list. ParseFeatures reads what a peer sends back into a PeerFeatures;
 * ValidTransferId and ParseBatch check the transfer-control headers on the receiving side.
 */
#include "sync/net/peer_features.h"

#include <fmt/format.h>

#include "core/text.h"

namespace lumodesk::sync {

std::string FormatFeatures(const PeerFeatures& features) {
  // Words follow a fixed order whatever the input, and an empty set gives an empty string.
  std::string out;
  auto add = [&out](std::string_view word) {
    if (!out.empty()) out += ", ";
    out += word;
  };
  if (features.keepAlive) add("keep-alive");
  if (features.digestOnDemand) add("digest-on-demand");
  if (features.ifApproved) add("if-approved");
  if (features.transferControl) add("transfer-control");
  if (features.batch) add("batch");
  return out;
}

PeerFeatures ParseFeatures(std::string_view list) {
  PeerFeatures features;
  size_t words = 0;
  // Every comma-separated piece counts toward kMaxFeatureWords, empty ones too, so in ", , ..."
  // the 33rd piece and every one after it are never read.
  while (!list.empty() && words < kMaxFeatureWords) {
    const size_t comma = list.find(',');
    std::string_view word = TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    ++words;
    // A piece that matches no known word changes nothing.
    if (EqualsIgnoreCase(word, "keep-alive")) features.keepAlive = true;
    if (EqualsIgnoreCase(word, "digest-on-demand")) features.digestOnDemand = true;
    if (EqualsIgnoreCase(word, "if-approved")) features.ifApproved = true;
    if (EqualsIgnoreCase(word, "transfer-control")) features.transferControl = true;
    if (EqualsIgnoreCase(word, "batch")) features.batch = true;
  }
  return features;
}

std::string BuildFeaturesProbe(std::string_view host, int port) {
  // The probe sends our own list, so the peer learns it in the same exchange.
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}:{}\r\n{}: {}\r\nContent-Length: 0\r\n\r\n",
                     kFeaturesPath, host, port, kFeaturesHeader, FormatFeatures(kOwnFeatures));
}

bool ValidTransferId(std::string_view id) {
  if (id.empty() || id.size() > kMaxTransferIdBytes) return false;
  for (char c : id) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<BatchPlace> ParseBatch(std::string_view value) {
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto index = ParseDecimal<int64_t>(value.substr(0, slash));
  auto count = ParseDecimal<int64_t>(value.substr(slash + 1));
  // "2/3" is accepted; "0/3", "4/3" and a count over kMaxFilesInPlace are refused, and so is a
  // side that is empty or not decimal.
  if (!index || !count || *index < 1 || *index > *count || *count > kMaxFilesInPlace)
    return std::nullopt;
  return BatchPlace{*index, *count};
}

std::string BuildCancelRequest(std::string_view host, int port, std::string_view id) {
  // Unlike the probe, the request asks the peer to close the connection after its answer.
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\n{}: {}\r\n{}: {}\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n",
      kCancelPath, host, port, kTransferIdHeader, id, kFeaturesHeader,
      FormatFeatures(kOwnFeatures));
}

}  // namespace lumodesk::sync
