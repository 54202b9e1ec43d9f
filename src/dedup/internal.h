// Pieces of duplicate detection shared by its source files; not for other modules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dedup/dedup.h"

namespace lumodesk::dedup {

// What a file's EXIF block tells; members are empty when the block lacks them.
struct ExifFields {
  std::optional<int64_t> captureTime;  // ms since the Unix epoch
  std::string captureStamp;
  std::string make;
  std::string model;
};

// The EXIF block of a JPEG, a TIFF-layout file (DNG, CR2, NEF ...) or a HEIC/HEIF file, recognised
// by content; nullopt when the file cannot be opened, holds no EXIF, or is damaged.
std::optional<ExifFields> readExifFields(const std::string& path);

// Parses an EXIF date-time ("YYYY:MM:DD HH:MM:SS") with an optional EXIF offset ("+09:00"); without
// one the time is local. Returns ms since the epoch and the stamp "YYYY-MM-DD_HHMMSS" in the
// capture's own zone; nullopt when the text is not a valid time or is the zero time.
struct ParsedExifTime {
  int64_t unixMs;
  std::string stamp;
};
std::optional<ParsedExifTime> parseExifDateTime(std::string_view text, std::string_view offset);

// The photo part of ExtractMetadata (isMedia, capture time, camera) with isMedia decided by ext;
// the digest is left empty.
FileMetadata photoMetadata(const std::string& path, std::string_view ext);

// The longest file name Linux file systems store, in bytes (NAME_MAX).
inline constexpr size_t kMaxFileNameBytes = 255;
// An extension longer than this is no file type worth keeping whole: it is shortened like the
// rest of the name. Leaves a long name at least some 160 bytes of its own beside the extension and
// the longest collision tail.
inline constexpr size_t kMaxKeptExtensionBytes = 64;

// base + tail + dotExt, shortened to kMaxFileNameBytes where it is longer: base loses characters
// at its end (never part of one), so that the tail (a collision suffix such as "_Pixel_3") and the
// extension stay whole.
std::string fitFileName(std::string_view base, std::string_view tail, std::string_view dotExt);

// The sender's device name made safe for a file name: every character that is not an ASCII letter,
// digit, "_" or "-" becomes "_", cut to 12 characters; "Device" when nothing remains.
std::string senderLabel(std::string_view senderName);

}  // namespace lumodesk::dedup
