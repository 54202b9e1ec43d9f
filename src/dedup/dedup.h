// Duplicate detection for received files: a file's identity (SHA-256 digest, EXIF capture time and
// camera), whether two files hold the same photo, the cleaning of a file name that came from the
// network, and where an incoming file goes. PrecheckDuplicate decides from what a sender declares
// before any byte is sent; ResolveDestination decides after the file sits in a staging file.
//
// Everything here is stateless and safe to call from any thread. Files that cannot be read count
// as files without metadata; EXIF comes from files of the network too, so reading it is bounded
// and a damaged file only yields no EXIF.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumodesk::dedup {

// One file's identity; members stay empty (or false) when the file does not tell them.
struct FileMetadata {
  std::string sha256;                  // 64 lower-case hex digits; empty when unreadable
  std::optional<int64_t> captureTime;  // EXIF capture time, ms since the Unix epoch
  std::string captureStamp;            // "2026-12-13_091502", in the capture's own zone
  std::string make;                    // trimmed
  std::string model;                   // trimmed
  bool isMedia = false;                // the extension is one of mediaExtensions
};

// The answer of both destination decisions.
struct DestinationResult {
  std::string outcome;      // one of the kOutcome texts
  std::string finalPath;    // empty for the two duplicate outcomes
  std::string duplicateOf;  // the existing file that makes the incoming one a duplicate
  std::string message;      // for the user; empty for "unique"
};

inline constexpr std::string_view kOutcomeUnique = "unique";
inline constexpr std::string_view kOutcomeExactDuplicate = "exact_duplicate";
inline constexpr std::string_view kOutcomeConvertedDuplicate = "converted_duplicate";
inline constexpr std::string_view kOutcomeNameCollision = "name_collision";

// Two captures at most this far apart are the same photo.
inline constexpr int64_t kSamePhotoToleranceMs = 1500;

// True for the lower-case extensions (without dot) of photos and videos.
bool isMediaExtension(std::string_view ext);

// Digest and, for media files, EXIF of a file. Reads the whole file for the digest; a stop that
// fires meanwhile ends the reading, and the digest is then empty.
FileMetadata ExtractMetadata(const std::string& path, std::stop_token stop = {});
// ExtractMetadata without the digest: for media files the EXIF, which sits near the start, so
// the file is not read whole.
FileMetadata ExtractPhotoMetadata(const std::string& path);
// SHA-256 of the whole file as lower-case hex, or empty on any failure or when stop fires before
// the end. Only regular files (also through links) have one: FIFOs and devices give empty without
// being read.
std::string computeSHA256(const std::string& path, std::stop_token stop = {});
// True when both are media with capture times at most 1500 ms apart and the cameras agree (an
// empty model agrees with anything; different models agree only through equal non-empty makes).
bool isSamePhotoByExif(const FileMetadata& a, const FileMetadata& b);

// A single file name from a name as received: folders, leading dots, then a staging prefix, then
// surrounding white space removed, in that order (so " .x" keeps its dot); "download_<ms>" when
// nothing remains. Control characters and bidirectional controls become "_" (ReplaceControlChars),
// and a name over 255 bytes (NAME_MAX) is shortened at a character boundary before its
// extension, which stays.
std::string CleanDesiredFileName(std::string_view name);

struct BaseExt {
  std::string base;
  std::string ext;     // lower case, no dot; empty when there is none
  std::string dotExt;  // "." + ext, or empty
};
BaseExt splitBaseExt(std::string_view name);

// The final place of a received file that sits at stagedPath: "unique" or "name_collision" with
// the path to move it to, or one of the duplicate outcomes naming the existing file. A name is
// taken by any entry of the folder, a link that points nowhere included (links are not followed
// to decide that); collision names that would pass 255 bytes are shortened before their
// "_<label>" suffix. Creates the destination folder (0755) when missing. Fails only when a free
// name cannot be searched for because a candidate's status cannot be determined (for example, no
// permission on the folder); the error then names the candidate.
Result<DestinationResult> ResolveDestination(const std::string& stagedPath,
                                             const std::string& destDir,
                                             std::string_view desiredName,
                                             std::string_view senderName);

// Whether the destination already holds the file that a sender declares, before it is sent:
// "exact_duplicate" or "converted_duplicate" naming the existing file, else "unique" with the
// target path. declaredSize and captureTimeMs of 0 or less mean "not declared".
DestinationResult PrecheckDuplicate(const std::string& destDir, std::string_view desiredName,
                                    int64_t declaredSize, std::string_view declaredSHA256,
                                    int64_t captureTimeMs, std::string_view make,
                                    std::string_view model);
// Whether a declared digest could make PrecheckDuplicate find an exact duplicate: a file of the
// cleaned name is in destDir, is not a folder, and has the declared size (any size when none is
// declared). Without one, the digest cannot change its answer and need not be computed.
bool PrecheckNeedsDigest(const std::string& destDir, std::string_view desiredName,
                         int64_t declaredSize);

}  // namespace lumodesk::dedup
