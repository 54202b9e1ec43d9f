/*
 * Turns a file's path, name, size and time into a FileItem with its display texts, and holds the
 * fixed tables those texts come from. BuildFileItem calls the other functions here in turn:
 * extension to category through one table, path words to a download source through another, size
 * to a 1024-step text, and time to an age bucket measured from the current clock and to a local
 * timestamp. ExtractTags stands apart and finds hashtags with a regex compiled once.
 */
#include "model/file_item.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <unordered_set>
#include <utility>

#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "model/safety.h"

namespace lumodesk::model {
namespace {

using namespace std::string_view_literals;

struct CategoryEntry {
  std::string_view ext;
  FileCategory category;
};

// Looked up by the exact lower-case extension without its dot; an extension that is not listed
// falls to kOther.
constexpr std::array kCategories = {
    CategoryEntry{"jpg", FileCategory::kImages},
    CategoryEntry{"jpeg", FileCategory::kImages},
    CategoryEntry{"png", FileCategory::kImages},
    CategoryEntry{"gif", FileCategory::kImages},
    CategoryEntry{"webp", FileCategory::kImages},
    CategoryEntry{"heic", FileCategory::kImages},
    CategoryEntry{"heif", FileCategory::kImages},
    CategoryEntry{"bmp", FileCategory::kImages},
    CategoryEntry{"svg", FileCategory::kImages},
    CategoryEntry{"tiff", FileCategory::kImages},
    CategoryEntry{"mp4", FileCategory::kVideos},
    CategoryEntry{"mov", FileCategory::kVideos},
    CategoryEntry{"mkv", FileCategory::kVideos},
    CategoryEntry{"avi", FileCategory::kVideos},
    CategoryEntry{"webm", FileCategory::kVideos},
    CategoryEntry{"flv", FileCategory::kVideos},
    CategoryEntry{"m4v", FileCategory::kVideos},
    CategoryEntry{"mp3", FileCategory::kAudio},
    CategoryEntry{"wav", FileCategory::kAudio},
    CategoryEntry{"aac", FileCategory::kAudio},
    CategoryEntry{"flac", FileCategory::kAudio},
    CategoryEntry{"ogg", FileCategory::kAudio},
    CategoryEntry{"m4a", FileCategory::kAudio},
    CategoryEntry{"wma", FileCategory::kAudio},
    CategoryEntry{"pdf", FileCategory::kDocuments},
    CategoryEntry{"doc", FileCategory::kDocuments},
    CategoryEntry{"docx", FileCategory::kDocuments},
    CategoryEntry{"xls", FileCategory::kDocuments},
    CategoryEntry{"xlsx", FileCategory::kDocuments},
    CategoryEntry{"ppt", FileCategory::kDocuments},
    CategoryEntry{"pptx", FileCategory::kDocuments},
    CategoryEntry{"txt", FileCategory::kDocuments},
    CategoryEntry{"rtf", FileCategory::kDocuments},
    CategoryEntry{"csv", FileCategory::kDocuments},
    CategoryEntry{"md", FileCategory::kDocuments},
    CategoryEntry{"epub", FileCategory::kDocuments},
    CategoryEntry{"url", FileCategory::kDocuments},
    CategoryEntry{"webloc", FileCategory::kDocuments},
    CategoryEntry{"links", FileCategory::kDocuments},
    CategoryEntry{"zip", FileCategory::kArchives},
    CategoryEntry{"rar", FileCategory::kArchives},
    CategoryEntry{"7z", FileCategory::kArchives},
    CategoryEntry{"tar", FileCategory::kArchives},
    CategoryEntry{"gz", FileCategory::kArchives},
    CategoryEntry{"bz2", FileCategory::kArchives},
    CategoryEntry{"apk", FileCategory::kApps},
    CategoryEntry{"aab", FileCategory::kApps},
    CategoryEntry{"exe", FileCategory::kApps},
    CategoryEntry{"msi", FileCategory::kApps},
    CategoryEntry{"dmg", FileCategory::kApps},
    CategoryEntry{"pkg", FileCategory::kApps},
    CategoryEntry{"deb", FileCategory::kApps},
    CategoryEntry{"app", FileCategory::kApps},
};

struct SourceRule {
  // The array has three slots; a rule with fewer words leaves the rest empty, and the lookup skips
  // empty ones.
  std::array<std::string_view, 3> words;  // unused slots are empty
  std::string_view displayName;
  std::string_view colorHex;
};

// Rules are tried in this order and the first word found anywhere in the lower-cased path wins, so
// a path holding both "whatsapp" and "chrome" is WhatsApp. Matching is by substring, not by whole
// word.
constexpr std::array kSourceRules = {
    SourceRule{{"whatsapp"}, "WhatsApp", "#25D366"},
    SourceRule{{"wechat", "weixin"}, "WeChat", "#07C160"},
    SourceRule{{"telegram"}, "Telegram", "#0088CC"},
    SourceRule{{"slack"}, "Slack", "#E01E5A"},
    SourceRule{{"messenger"}, "Messenger", "#0084FF"},
    SourceRule{{"chrome"}, "Chrome", "#4285F4"},
    SourceRule{{"firefox", "edge", "browser"}, "Browser", "#FF9800"},
};

// Five units, so the largest step is 1024^4 and anything bigger is still shown in TB.
constexpr std::array kSizeUnits = {"B"sv, "KB"sv, "MB"sv, "GB"sv, "TB"sv};

// Compiled on the first call only; C++ runs that initialization once even with concurrent callers.
// Group 1 is the tag without its '#'.
const Regex& tagPattern() {
  static const Regex re = *Regex::Compile(R"(#([\p{L}\p{N}_-]+))");
  return re;
}

}  // namespace

FileItem BuildFileItem(std::string_view path, std::string_view name, int64_t size,
                       int64_t lastModifiedMs, bool isDir) {
  FileItem item;
  auto abs = AbsPath(path);
  // Two entries that resolve to the same absolute path get the same id, since id is the path.
  item.path = abs ? std::move(*abs) : std::string(path);
  item.id = item.path;
  item.name = std::string(name);
  item.size = size;
  item.formattedSize = FormatFileSize(size);
  item.lastModified = lastModifiedMs;
  item.timestamp = FormatTimestamp(lastModifiedMs);
  item.timeBucket = ComputeTimeBucket(lastModifiedMs);
  item.isDirectory = isDir;
  item.isProtected = IsProtectedFromDeletion(item.path, isDir);
  // A directory gets kOther and an empty extension whatever its name, so a folder called
  // "photos.jpg" is not an image.
  if (isDir) {
    item.category = FileCategory::kOther;
  } else {
    item.extension = ExtensionOf(name);
    item.category = CategoryFromExtension(item.extension);
  }
  // Taken from the whole path rather than the name, so a parent folder's name counts: any file
  // under a "Telegram" folder is Telegram.
  item.source = DetectDownloadSource(item.path);
  return item;
}

FileCategory CategoryFromExtension(std::string_view ext) {
  // Only one dot is removed: ".JPG" becomes "jpg" and kImages, while "..jpg" keeps a dot and is
  // kOther.
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string lower = ToLowerAscii(ext);
  for (const auto& entry : kCategories) {
    if (entry.ext == lower) return entry.category;
  }
  return FileCategory::kOther;
}

DownloadSource DetectDownloadSource(std::string_view path) {
  std::string lower = ToLowerAscii(path);
  for (const auto& rule : kSourceRules) {
    for (std::string_view word : rule.words) {
      if (!word.empty() && lower.find(word) != std::string::npos) {
        return {std::string(rule.displayName), std::string(rule.colorHex)};
      }
    }
  }
  return {"Downloads", "#607D8B"};
}

std::string FormatFileSize(int64_t size) {
  // Zero and negative sizes both read "0 B".
  if (size < 1) return "0 B";
  // The unit is floor(log1024(size)) computed exactly in integers, so exact powers of 1024 never
  // fall one unit short through rounding of logarithms.
  size_t unit = 0;
  int64_t step = 1;
  // 1536: 1536/1 ≥ 1024 gives step 1024 and KB; 1536/1024 = 1 stops it, so "1.5 KB". 1023 stays
  // "1023.0 B". The unit limit stops at TB, so 2^50 bytes reads "1024.0 TB".
  while (unit + 1 < kSizeUnits.size() && size / step >= 1024) {
    step *= 1024;
    ++unit;
  }
  double value = static_cast<double>(size) / static_cast<double>(step);
  return fmt::format("{:.1f} {}", value, kSizeUnits[unit]);
}

std::string ComputeTimeBucket(int64_t timeMs) {
  return ComputeTimeBucketAt(timeMs, std::chrono::system_clock::now());
}

std::string ComputeTimeBucketAt(int64_t timeMs, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const int64_t nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
  // Times far outside the clock's range would overflow nanoseconds; their bucket is plain.
  if (timeMs >= nowMs) return "Just Now (< 30m)";
  // The year is computed in int64: 365·24·3600·1000 = 31,536,000,000 ms, past the range of int.
  // Past this bound the age fits easily in nanoseconds.
  if (timeMs < nowMs - int64_t{365} * 24 * 3600 * 1000) return "Older";
  const auto age = duration_cast<nanoseconds>(now.time_since_epoch()) -
                   duration_cast<nanoseconds>(milliseconds(timeMs));
  // Thresholds go from the smallest up, so each test only needs its upper bound: 25 hours ago
  // fails 30m and 24h and lands in "Yesterday".
  if (age < minutes(30)) return "Just Now (< 30m)";
  if (age < hours(24)) return "Today";
  if (age < hours(48)) return "Yesterday";
  if (age < hours(24 * 7)) return "Earlier This Week";
  return "Older";
}

std::string FormatTimestamp(int64_t timeMs) {
  // Zero and negative times give an empty text; the integer division drops the milliseconds.
  if (timeMs < 1) return "";
  std::time_t secs = static_cast<std::time_t>(timeMs / 1000);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "";
  // Colon between date and hour, dot between hour and minute; month and year are shifted from tm's
  // zero-based month and years since 1900.
  return fmt::format("{:04d}-{:02d}-{:02d}:{:02d}.{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::vector<std::string> ExtractTags(std::string_view text) {
  std::vector<std::string> tags;
  std::unordered_set<std::string> seen;
  for (auto& match : tagPattern().FindAll(text)) {
    // insert reports true only for the first sighting, so "#a #b #a" gives ["a", "b"]; "#A" and
    // "#a" are different tags.
    if (seen.insert(match[1]).second) tags.push_back(std::move(match[1]));
  }
  return tags;
}

}  // namespace lumodesk::model
