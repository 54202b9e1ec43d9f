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

// The sender's device name made safe for a file name: every character that is not an ASCII letter,
// digit, "_" or "-" becomes "_", cut to 12 characters; "Device" when nothing remains.
std::string senderLabel(std::string_view senderName);

}  // namespace lumodesk::dedup
