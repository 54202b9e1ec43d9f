// Extension "batch" (peer_features.h): one question for the files a send holds. The first
// authorization of a send of several files, to a peer that named "batch", declares them all:
//   X-Lumodesk-Batch-Id: <16 to 64 of A-Z a-z 0-9 "-" "_", chosen by the sender>
//   X-Lumodesk-Batch-Count: <files in the batch, this one included; 2 to kMaxBatchFiles>
//   X-Lumodesk-Batch-Bytes: <their sizes added up; at least this file's X-Filesize>
//   X-Lumodesk-Batch-Names: <the first names, each query-component encoded, joined by "/">
// The receiver shows the batch in its one question; the user's accept lets exactly these files
// come (by count and bytes, whatever time they take) and opens no approval window for anything
// else. Every later authorization of the batch names only its id; one that would go past the
// declared count or bytes, or names an id the receiver does not hold, is treated as if it had
// named none. A request whose declaration is malformed counts as one without a declaration.
// Every value comes from the LAN: nothing here is sized by the declared count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"

namespace lumodesk::sync {

inline constexpr std::string_view kBatchIdHeader = "X-Lumodesk-Batch-Id";
inline constexpr std::string_view kBatchCountHeader = "X-Lumodesk-Batch-Count";
inline constexpr std::string_view kBatchBytesHeader = "X-Lumodesk-Batch-Bytes";
inline constexpr std::string_view kBatchNamesHeader = "X-Lumodesk-Batch-Names";

// Lengths of an id: long enough that a sender's random id never meets another's by chance, short
// enough to be a key held per host.
inline constexpr size_t kMinBatchIdLength = 16;
inline constexpr size_t kMaxBatchIdLength = 64;
// Files one answer may cover: far more than a person picks at once, and a bound on what one
// accept can let in beside the declared bytes.
inline constexpr int64_t kMaxBatchFiles = 10'000;
// Names the question shows; the rest are counted ("and 195 more").
inline constexpr size_t kMaxBatchNamesShown = 5;
// The names header is read only up to this length (a longer one is read as no names): the first
// few names, escaped, fit well within it.
inline constexpr size_t kMaxBatchNamesBytes = 2048;

// What the first authorization of a batch declares. names are decoded but not cleaned (the
// receiver cleans them as it cleans file names), at most kMaxBatchNamesShown and never more
// than count.
struct BatchDeclaration {
  int64_t count = 0;
  int64_t bytes = 0;
  std::vector<std::string> names;
  bool operator==(const BatchDeclaration&) const = default;
};

// The batch part of an authorization request.
struct BatchRequest {
  std::string id;                               // empty: the request names no batch
  std::optional<BatchDeclaration> declaration;  // only with an id, and only when well-formed
  bool operator==(const BatchRequest&) const = default;
};

// Whether text is a batch id of the allowed length and characters.
bool IsBatchId(std::string_view text);

// Reads the batch headers of an authorization for a file of fileSize bytes. A malformed id makes
// the whole request one without a batch; a malformed count or bytes (not decimal, a count below
// 2 or over kMaxBatchFiles, bytes below fileSize) only drops the declaration. Names that do not
// decode, or that are empty, are skipped.
BatchRequest ParseBatchRequest(const http::Headers& headers, int64_t fileSize);

// The names header's value for these names: as many of the first kMaxBatchNamesShown as fit
// within kMaxBatchNamesBytes, each query-component encoded (which escapes "/"), joined by "/".
std::string FormatBatchNames(const std::vector<std::string>& names);

}  // namespace lumodesk::sync
