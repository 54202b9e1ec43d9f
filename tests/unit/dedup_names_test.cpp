// Name cleaning, the collision label, EXIF time parsing and the same-photo rule: pure functions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <regex>

#include "dedup/dedup.h"
#include "dedup/internal.h"

namespace lumodesk::dedup {
namespace {

// Builds test names of an exact byte length; for example, 90 copies of a three-byte UTF-8
// character give 270 bytes, more than the 255-byte limit before any extension is added.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Worked limits for the cases below. 300 'n' plus ".JPEG" keeps the 5-byte extension and 250 bytes
// of base, 255 in total. For 90 three-byte characters plus ".jpg" there are 251 bytes of room: 83
// characters use 249 bytes, and an 84th would cut a character in half. "x" and "xx" fill the 250th
// and 251st bytes.
TEST(DedupNames, CleanDesiredFileName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\Users\\a\\photo.jpg", "photo.jpg"},
      {"../../etc/passwd", "passwd"},
      {"..hidden", "hidden"},
      {"dir/.bashrc", "bashrc"},
      {"staging_171234_report.pdf", "report.pdf"},
      {"transfer_9_a b.txt", "a b.txt"},
      {"staging_1_staging_2_x.pdf", "staging_2_x.pdf"},  // one prefix only
      {"Staging_1_x.pdf", "Staging_1_x.pdf"},            // the prefix is lower case
      {"staging__x.pdf", "staging__x.pdf"},              // it needs digits
      {"..staging_5_x.pdf", "x.pdf"},
      {"  photo 1.jpg \t", "photo 1.jpg"},
      {"\xC2\xA0photo.jpg\xE3\x80\x80", "photo.jpg"},  // no-break and ideographic spaces
      {"na\xC3\xAFve caf\xC3\xA9.jpg", "na\xC3\xAFve caf\xC3\xA9.jpg"},
      {" .hidden", ".hidden"},  // dots are removed before blanks are trimmed
      // Control characters become "_"; blanks at the ends are trimmed first.
      {"line\nbreak\t.txt\n", "line_break_.txt"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"\x7F\xC2\x9Fx.pdf", "__x.pdf"},
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice_fdp.exe"},  // U+202E would show "exe.pdf"
      {"\xE2\x81\xA6x\xE2\x81\xA9.jpg", "_x_.jpg"},
      {"\xE2\x80\x8E.hidden", "_.hidden"},  // a mark before the dot keeps it visible
      // NAME_MAX: 255 bytes, shortened at a character boundary before the extension.
      {std::string(255, 'C'), std::string(255, 'C')},
      {std::string(256, 'C'), std::string(255, 'C')},
      {std::string(251, 'n') + ".JPG", std::string(251, 'n') + ".JPG"},
      {std::string(300, 'n') + ".JPEG", std::string(250, 'n') + ".JPEG"},
      {repeat("\xE4\xB8\xAD", 90) + ".jpg", repeat("\xE4\xB8\xAD", 83) + ".jpg"},
      {"x" + repeat("\xE4\xB8\xAD", 90) + ".jpg", "x" + repeat("\xE4\xB8\xAD", 83) + ".jpg"},
      {"xx" + repeat("\xE4\xB8\xAD", 90) + ".jpg", "xx" + repeat("\xE4\xB8\xAD", 83) + ".jpg"},
      // An extension too long to be one is shortened with the rest.
      {"a." + std::string(300, 'b'), "a." + std::string(253, 'b')},
      // Bytes that are not UTF-8 count as one character each.
      {std::string(260, '\xE4') + ".txt", std::string(251, '\xE4') + ".txt"},
  };
  // The input is streamed with each failure so the failing case can be found among the similar
  // long strings.
  for (const auto& c : cases) EXPECT_EQ(CleanDesiredFileName(c.in), c.out) << c.in;

  // regex_match must match the whole result, so a name that cleans down to nothing must become
  // exactly "download_" plus at least thirteen digits, with nothing else around them.
  const std::regex generated("download_[0-9]{13,}");
  for (std::string in : {"transfer_9_", "   ", "", "...", "a/b/", "C:\\dir\\", "staging_3_ "}) {
    EXPECT_TRUE(std::regex_match(CleanDesiredFileName(in), generated))
        << "'" << in << "' gave " << CleanDesiredFileName(in);
  }
}

// Room for the base is 255 minus tail minus extension. "_Pixel" plus ".jpg" is 10 bytes, which
// leaves 245 'x'. "_Pixel_12" leaves 242. Three-byte characters fit 81 (243 bytes) in 245 bytes.
// An 18-byte tail with no extension leaves 237 bytes: "a" plus 59 four-byte emoji. An extension of
// 251 bytes leaves no room, so it is cut with the base and the tail still ends the name: 1+1+247+6
// = 255.
TEST(DedupNames, FitFileNameKeepsTailAndExtension) {
  struct Case {
    std::string base, tail, ext, want;
  } cases[] = {
      {"IMG_1", "_Pixel", ".jpg", "IMG_1_Pixel.jpg"},
      {std::string(251, 'x'), "_Pixel", ".jpg", std::string(245, 'x') + "_Pixel.jpg"},
      {std::string(251, 'x'), "_Pixel_12", ".jpg", std::string(242, 'x') + "_Pixel_12.jpg"},
      // Three-byte characters: 245 bytes of room hold 81 of them, not a part of the 82nd.
      {repeat("\xE4\xB8\xAD", 83), "_Pixel", ".jpg", repeat("\xE4\xB8\xAD", 81) + "_Pixel.jpg"},
      {"a" + repeat("\xF0\x9F\x98\x80", 70), "_2026-12-13_091502", "",
       "a" + repeat("\xF0\x9F\x98\x80", 59) + "_2026-12-13_091502"},
      {"a", "_Pixel", "." + std::string(250, 'e'), "a." + std::string(247, 'e') + "_Pixel"},
  };
  // The exact result and the byte bound are checked separately, so a wrong cut that still fits
  // reports a different failure than an overflow.
  for (const auto& c : cases) {
    std::string got = fitFileName(c.base, c.tail, c.ext);
    EXPECT_EQ(got, c.want) << c.base.size() << " + " << c.tail << " + " << c.ext.size();
    EXPECT_LE(got.size(), kMaxFileNameBytes);
  }
}

// Only the last dot splits, and the extension is lower-cased. A leading dot or a trailing dot
// yields no extension, and the base is kept whole.
TEST(DedupNames, SplitBaseExt) {
  struct Case {
    std::string in, base, ext, dotExt;
  } cases[] = {
      {"IMG_1.JPG", "IMG_1", "jpg", ".jpg"},
      {".bashrc", ".bashrc", "", ""},
      {"name.", "name.", "", ""},
      {"archive.tar.gz", "archive.tar", "gz", ".gz"},
      {"README", "README", "", ""},
      {"a.HeIc", "a", "heic", ".heic"},
  };
  for (const auto& c : cases) {
    BaseExt got = splitBaseExt(c.in);
    EXPECT_EQ(got.base, c.base) << c.in;
    EXPECT_EQ(got.ext, c.ext) << c.in;
    EXPECT_EQ(got.dotExt, c.dotExt) << c.in;
  }
}

// Each case shows that ASCII letters, digits, '-' and '_' are kept and every other character
// becomes one '_'. Each invalid byte also counts as one character. The label is at most twelve
// characters, so "My-Phone_2 (work)" loses "work)". An empty name gives "Device".
TEST(DedupNames, SenderLabel) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Pixel 8 Pro", "Pixel_8_Pro"},
      {"My-Phone_2 (work)", "My-Phone_2__"},
      {"", "Device"},
      {"\xC3\x9C"
       "ber",
       "_ber"},  // one character, one underscore
      // Thirteen Japanese characters: one underscore each, twelve kept.
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x82\xB9\xE3\x83\x9E\xE3\x83\xBC\xE3"
       "\x83\x88\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xB3\xE3\x81\xA7\xE3\x81\x99",
       "____________"},
      {"a\xFF\xFE"
       "b",
       "a__b"},  // stray bytes count one each
      {"\xF0\x9F\x93\xB1 phone", "__phone"},
  };
  for (const auto& c : cases) EXPECT_EQ(senderLabel(c.in), c.out) << c.in;
}

// Sets TZ for one test and restores it.
class ScopedTimeZone {
 public:
  // The old TZ is saved before it is overwritten. tzset makes the time functions read the new
  // value.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // TZ is unset again when it was absent before, so later tests see the process's original zone.
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Left empty when TZ was not set, which keeps "unset" apart from an empty TZ value.
  std::optional<std::string> old_;
};

// timegm reads the fields as UTC whatever TZ holds, so the expected values do not depend on
// ScopedTimeZone.
int64_t utcMs(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// The POSIX rule is CET (UTC+1), with CEST from the last Sunday of March until 03:00 on the last
// Sunday of October. A valid offset overrides the zone: 09:15:02 at +09:00 is 00:15:02 UTC. An
// empty or unparsable offset falls back to local time: 08:15 UTC in December and 07:15 in July.
// The stamp always keeps the written wall-clock time.
TEST(DedupExifTime, ParsesInTheCapturesOwnZone) {
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    std::string text, offset;
    std::optional<int64_t> ms;
    std::string stamp;
  } cases[] = {
      {"2026:12:13 09:15:02", "+09:00", utcMs(2026, 12, 13, 0, 15, 2), "2026-12-13_091502"},
      {"2026:12:13 09:15:02", "-05:30", utcMs(2026, 12, 13, 14, 45, 2), "2026-12-13_091502"},
      {"2026:12:13 09:15:02", "", utcMs(2026, 12, 13, 8, 15, 2), "2026-12-13_091502"},  // CET
      {"2026:07:01 09:15:02", "", utcMs(2026, 7, 1, 7, 15, 2), "2026-07-01_091502"},    // CEST
      {"2026:12:13 09:15:02", "bogus", utcMs(2026, 12, 13, 8, 15, 2), "2026-12-13_091502"},
      {std::string("2026:12:13 09:15:02\0\0", 21), "+00:00", utcMs(2026, 12, 13, 9, 15, 2),
       "2026-12-13_091502"},
      {"2024:02:29 9:05:00", "+00:00", utcMs(2024, 2, 29, 9, 5, 0), "2024-02-29_090500"},
      {"2023:02:29 09:05:00", "", std::nullopt, ""},
      {"2026:13:01 09:15:02", "", std::nullopt, ""},
      {"0000:00:00 00:00:00", "", std::nullopt, ""},
      {"0001:01:01 00:00:00", "+00:00", std::nullopt, ""},  // the zero time
      {"2026:12:13 24:00:00", "", std::nullopt, ""},
      {"2026:12:13 09:60:00", "", std::nullopt, ""},
      {"2026-12-13 09:15:02", "", std::nullopt, ""},
      {"2026:12:13 09:15:02 x", "", std::nullopt, ""},
      {"2026:12:13", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
  };
  // ASSERT stops the loop when presence differs, so the dereference below only runs when both
  // values exist.
  for (const auto& c : cases) {
    auto got = parseExifDateTime(c.text, c.offset);
    ASSERT_EQ(got.has_value(), c.ms.has_value()) << c.text << " " << c.offset;
    if (!got) continue;
    EXPECT_EQ(got->unixMs, *c.ms) << c.text << " " << c.offset;
    EXPECT_EQ(got->stamp, c.stamp) << c.text << " " << c.offset;
  }
}

// Matching needs both files to be media with capture times no more than 1500 ms apart, in either
// order. Models are compared without case, and a missing model does not block a match. Different
// models still match when the makes are equal without case, but not when one make is empty.
TEST(DedupSamePhoto, CaptureTimeToleranceAndCameraRules) {
  // Only the fields that isSamePhotoByExif reads are set, and the others keep their defaults.
  auto photo = [](std::optional<int64_t> t, std::string make, std::string model,
                  bool media = true) {
    FileMetadata m;
    m.captureTime = t;
    m.make = std::move(make);
    m.model = std::move(model);
    m.isMedia = media;
    return m;
  };
  const int64_t t = 1'797'000'000'000;
  struct Case {
    std::string what;
    FileMetadata a, b;
    bool same;
  } cases[] = {
      {"same time and model", photo(t, "Google", "Pixel 8"), photo(t, "Google", "Pixel 8"), true},
      {"1500 ms apart", photo(t, "", "X"), photo(t + 1500, "", "X"), true},
      {"1501 ms apart", photo(t, "", "X"), photo(t + 1501, "", "X"), false},
      {"1501 ms the other way", photo(t + 1501, "", "X"), photo(t, "", "X"), false},
      {"models differ in case only", photo(t, "", "pixel 8"), photo(t, "", "PIXEL 8"), true},
      {"one model missing", photo(t, "Apple", ""), photo(t, "Google", "Pixel 8"), true},
      {"models differ, same make", photo(t, "google", "Pixel 8"), photo(t, "Google", "Pixel 9"),
       true},
      {"models differ, one make empty", photo(t, "", "Pixel 8"), photo(t, "Google", "Pixel 9"),
       false},
      {"models and makes differ", photo(t, "Apple", "iPhone"), photo(t, "Google", "Pixel"), false},
      // Declared times arrive from the network; their distance must not wrap around.
      {"ends of the range", photo(INT64_MAX, "", ""), photo(INT64_MIN, "", ""), false},
      {"ends of the range, other way", photo(INT64_MIN + 1000, "", ""),
       photo(INT64_MAX - 200, "", ""), false},
      {"no capture time", photo(std::nullopt, "", ""), photo(t, "", ""), false},
      {"not media", photo(t, "", "", false), photo(t, "", ""), false},
  };
  // The description labels each failure, since the FileMetadata values themselves would not
  // identify the case.
  for (const auto& c : cases) EXPECT_EQ(isSamePhotoByExif(c.a, c.b), c.same) << c.what;
}

}  // namespace
}  // namespace lumodesk::dedup
