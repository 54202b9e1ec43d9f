// Reading capture time and camera from EXIF with Exiv2. The files come from the network, so the
// reading is bounded: a JPEG gives Exiv2 only its EXIF segment (at most 64 KiB), a TIFF-layout
// file only its first kMaxTiffBytes, a HEIC file goes to Exiv2 only up to kMaxBmffBytes, and every
// library exception means "no EXIF".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "core/fd.h"
#include "core/text.h"
#include "dedup/internal.h"

namespace lumodesk::dedup {

namespace {

// EXIF of raw files sits near their start; entries pointing past this are dropped by the parser.
constexpr size_t kMaxTiffBytes = 64u << 20;
// Real JPEGs have a few dozen segments before the image data; more means a hostile file.
constexpr int kMaxJpegSegments = 4096;
// Exiv2 reads a HEIC's EXIF item into memory whole, with only the file's size as its bound, so
// larger files are not given to it. Phone photos are a few megabytes.
constexpr off_t kMaxBmffBytes = 64 << 20;

void initExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);  // damaged files must not fill standard error
    Exiv2::XmpParser::initialize();                // required once before threads use Exiv2
    Exiv2::enableBMFF(true);
  });
}

// A file read at offsets.
class Fd {
 public:
  // Non-blocking, so that a FIFO does not wait for a writer; size() then refuses it.
  explicit Fd(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  bool ok() const { return fd_.valid(); }
  // Exactly n bytes at off, or false.
  bool readAt(void* buf, size_t n, off_t off) const {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t got = ::pread(fd_.get(), p, n, off);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      off += got;
    }
    return true;
  }
  off_t size() const {
    struct stat st {};
    return ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  }

 private:
  UniqueFd fd_;
};

// The TIFF block of the first APP1 "Exif" segment before the image data, or empty.
std::vector<uint8_t> jpegExifBlock(const Fd& file) {
  off_t pos = 2;  // after SOI
  for (int segments = 0; segments < kMaxJpegSegments; ++segments) {
    uint8_t b = 0;
    if (!file.readAt(&b, 1, pos) || b != 0xFF) return {};
    // Any number of fill bytes may precede a marker; they count against the segment budget.
    do {
      if (!file.readAt(&b, 1, ++pos)) return {};
    } while (b == 0xFF && ++segments < kMaxJpegSegments);
    if (b == 0xFF) return {};
    ++pos;
    uint8_t marker = b;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xDA || marker == 0xD9 || marker == 0x00) return {};
    uint8_t lenBytes[2];
    if (!file.readAt(lenBytes, 2, pos)) return {};
    size_t len = (size_t{lenBytes[0]} << 8) | lenBytes[1];
    if (len < 2) return {};
    if (marker == 0xE1 && len >= 2 + 6) {
      char sig[6];
      if (!file.readAt(sig, 6, pos + 2)) return {};
      if (std::memcmp(sig, "Exif\0\0", 6) == 0) {
        std::vector<uint8_t> block(len - 2 - 6);
        if (!file.readAt(block.data(), block.size(), pos + 2 + 6)) return {};
        return block;
      }
    }
    pos += static_cast<off_t>(len);
  }
  return {};
}

std::string asciiTag(const Exiv2::ExifData& data, const char* key) {
  auto it = data.findKey(Exiv2::ExifKey(key));
  if (it == data.end() || it->typeId() != Exiv2::asciiString) return "";
  std::string text = it->toString();
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

bool hasTag(const Exiv2::ExifData& data, const char* key) {
  return data.findKey(Exiv2::ExifKey(key)) != data.end();
}

ExifFields fieldsFrom(const Exiv2::ExifData& data) {
  ExifFields out;
  // The offset tags of EXIF 2.31 belong to their date-time: OffsetTimeOriginal to
  // DateTimeOriginal, OffsetTime to DateTime.
  std::string when, offset;
  if (hasTag(data, "Exif.Photo.DateTimeOriginal")) {
    when = asciiTag(data, "Exif.Photo.DateTimeOriginal");
    offset = asciiTag(data, "Exif.Photo.OffsetTimeOriginal");
  } else {
    when = asciiTag(data, "Exif.Image.DateTime");
    offset = asciiTag(data, "Exif.Photo.OffsetTime");
  }
  if (auto parsed = parseExifDateTime(when, offset)) {
    out.captureTime = parsed->unixMs;
    out.captureStamp = parsed->stamp;
  }
  out.make = std::string(TrimSpace(asciiTag(data, "Exif.Image.Make")));
  out.model = std::string(TrimSpace(asciiTag(data, "Exif.Image.Model")));
  return out;
}

std::optional<ExifFields> decodeTiffBlock(const std::vector<uint8_t>& block) {
  if (block.empty()) return std::nullopt;
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, block.data(), static_cast<uint32_t>(block.size()));
  if (data.empty()) return std::nullopt;
  return fieldsFrom(data);
}

std::optional<ExifFields> readExifOrThrow(const std::string& path) {
  Fd file(path);
  if (!file.ok()) return std::nullopt;
  off_t size = file.size();
  uint8_t head[12] = {};
  if (size < static_cast<off_t>(sizeof head) || !file.readAt(head, sizeof head, 0)) {
    return std::nullopt;
  }
  if (head[0] == 0xFF && head[1] == 0xD8) return decodeTiffBlock(jpegExifBlock(file));
  if (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0) {
    std::vector<uint8_t> block(std::min(static_cast<size_t>(size), kMaxTiffBytes));
    if (!file.readAt(block.data(), block.size(), 0)) return std::nullopt;
    return decodeTiffBlock(block);
  }
  if (std::memcmp(head + 4, "ftyp", 4) == 0) {
    // HEIC/HEIF: Exiv2 walks the boxes itself and reads only the EXIF item, with its own checks
    // against the file's size. Other ISO media files (MP4, MOV) are not images to it.
    if (size > kMaxBmffBytes) return std::nullopt;
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr || image->imageType() != Exiv2::ImageType::bmff) return std::nullopt;
    image->readMetadata();
    if (image->exifData().empty()) return std::nullopt;
    return fieldsFrom(image->exifData());
  }
  return std::nullopt;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// n digits at s[pos], advancing pos; -1 when they are not there.
int digits(std::string_view s, size_t& pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// "+HH:MM" or "-HH:MM" as seconds east of UTC.
std::optional<int> parseOffset(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  size_t pos = 1;
  int h = digits(s, pos, 2);
  if (h < 0 || h > 23 || !expect(s, pos, ':')) return std::nullopt;
  int m = digits(s, pos, 2);
  if (m < 0 || m > 59) return std::nullopt;
  int secs = h * 3600 + m * 60;
  return s[0] == '-' ? -secs : secs;
}

}  // namespace

std::optional<ParsedExifTime> parseExifDateTime(std::string_view text,
                                                std::string_view offsetText) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  size_t pos = 0;
  int year = digits(text, pos, 4);
  if (year < 0 || !expect(text, pos, ':')) return std::nullopt;
  int month = digits(text, pos, 2);
  if (month < 1 || month > 12 || !expect(text, pos, ':')) return std::nullopt;
  int day = digits(text, pos, 2);
  if (day < 1 || day > daysIn(month, year) || !expect(text, pos, ' ')) return std::nullopt;
  // The hour may have one digit or two; minutes and seconds have two.
  int hour = digits(text, pos, 2);
  if (hour < 0) {
    hour = digits(text, pos, 1);
  }
  if (hour < 0 || hour > 23 || !expect(text, pos, ':')) return std::nullopt;
  int minute = digits(text, pos, 2);
  if (minute < 0 || minute > 59 || !expect(text, pos, ':')) return std::nullopt;
  int second = digits(text, pos, 2);
  if (second < 0 || second > 59 || pos != text.size()) return std::nullopt;

  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::optional<int> offset = parseOffset(offsetText);
  time_t secs;
  if (offset) {
    secs = timegm(&tm) - *offset;
  } else {
    tm.tm_isdst = -1;
    secs = mktime(&tm);
  }
  constexpr time_t kZeroTime = -62135596800;  // 0001-01-01 00:00:00 UTC
  if (secs == kZeroTime) return std::nullopt;

  std::tm shown{};
  if (offset) {
    time_t wall = secs + *offset;
    gmtime_r(&wall, &shown);
  } else {
    localtime_r(&secs, &shown);
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d%02d%02d", shown.tm_year + 1900,
                shown.tm_mon + 1, shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec);
  return ParsedExifTime{static_cast<int64_t>(secs) * 1000, stamp};
}

std::optional<ExifFields> readExifFields(const std::string& path) {
  try {
    initExiv2();
    return readExifOrThrow(path);
  } catch (...) {
    // Exiv2 reports damaged files by exceptions of several kinds; all mean "no EXIF".
    return std::nullopt;
  }
}

}  // namespace lumodesk::dedup
