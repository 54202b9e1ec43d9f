// The one builder of FileItem records, and the small display rules it is made of. Listings,
// roots, Web Drop shares and received files all go through BuildFileItem, so they carry the same
// identifier, texts, category, origin and protection flag.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace lumodesk::model {

// A FileItem for one entry. The path is made absolute against the working folder (kept as given
// when that fails); the extension and category come from the display name, not the path; the
// protection flag costs one status lookup.
FileItem BuildFileItem(std::string_view path, std::string_view name, int64_t size,
                       int64_t lastModifiedMs, bool isDir);

// The category of an extension (one leading "." allowed, any case); unknown ones are kOther.
FileCategory CategoryFromExtension(std::string_view ext);

// The probable origin of a file by words in its path (WhatsApp, Telegram, a browser ...);
// "Downloads" when no word matches.
DownloadSource DetectDownloadSource(std::string_view path);

// "0 B" below one byte, else one decimal and a 1024-step unit: "512.0 B", "1.5 KB", "1024.0 TB".
std::string FormatFileSize(int64_t size);

// The age group of a time: "Just Now (< 30m)", "Today", "Yesterday", "Earlier This Week" or
// "Older", by plain durations from now (not calendar days). Future times are "Just Now (< 30m)".
std::string ComputeTimeBucket(int64_t timeMs);
std::string ComputeTimeBucketAt(int64_t timeMs, std::chrono::system_clock::time_point now);

// Local time as "2026-12-13:09.05"; empty below 1.
std::string FormatTimestamp(int64_t timeMs);

// The hashtags of a text ("#" then letters, numbers, "_" or "-" of any script), without the "#",
// each once in order of first occurrence; case-sensitive.
std::vector<std::string> ExtractTags(std::string_view text);

}  // namespace lumodesk::model
