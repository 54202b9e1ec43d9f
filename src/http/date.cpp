/*
 * Formats and parses HTTP dates. FormatHttpDate writes a time point as an RFC 1123 string in GMT.
 * ParseHttpDate tries each HTTP/1.1 form in turn with strptime, and converts the first full match
 * with timegm, so the local time zone never enters.
 */
#include "http/date.h"

#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace lumodesk::http {

std::string FormatHttpDate(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm gmt {};
  gmtime_r(&secs, &gmt);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // tm_year counts years since 1900, so 1900 is added back.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[gmt.tm_wday],
                gmt.tm_mday, kMonths[gmt.tm_mon], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min,
                gmt.tm_sec);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text) {
  std::string s(TrimSpace(text));
  struct tm tm {};
  // RFC 1123, then RFC 850 and asctime, the three forms HTTP/1.1 allows.
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    // Cleared before each form, so fields set by a failed attempt do not leak into the next.
    tm = {};
    const char* end = strptime(s.c_str(), format, &tm);
    // A match counts only when the whole trimmed text was consumed; trailing characters make it
    // try the next form.
    if (end && *end == '\0') return std::chrono::system_clock::from_time_t(timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace lumodesk::http
