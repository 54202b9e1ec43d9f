// Serving the embedded UI and single files from disk.
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "core/fd.h"
#include "core/text.h"
#include "http/date.h"

namespace lumodesk::http {

// Matches the text after the last dot, lowercased, against a fixed table: "Photo.JPG" gives
// "image/jpeg". A dot followed by a slash is in a directory name, so "dir.v2/file" and unknown
// extensions give an empty string and callers pick their default.
std::string ContentTypeForName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  std::string ext = ToLowerAscii(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"avif", "image/avif"},
      {"heic", "image/heic"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"xml", "text/xml; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"apk", "application/vnd.android.package-archive"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return {};
}

void ServeEmbedded(Request& req, ResponseWriter& w, const Assets& files) {
  std::string_view name = req.path;
  if (name == "/") name = "/index.html";
  // Only one path segment is looked up, without its slash: "/app.js" finds "app.js", while
  // "/a/b.js" or an empty path never match and get 404.
  auto it = name.size() > 1 && name.find('/', 1) == std::string_view::npos
                ? files.find(name.substr(1))
                : files.end();
  if (it == files.end()) {
    Error(w, "404 page not found", 404);
    return;
  }
  std::string type = ContentTypeForName(it->first);
  w.SetHeader("Content-Type", type.empty() ? "application/octet-stream" : type);
  // Declaring the length up front makes the writer send the asset as a fixed-length body, not
  // chunks.
  w.SetHeader("Content-Length", std::to_string(it->second.size()));
  // The UI changes with every build of the binary; the browser must ask again.
  w.SetHeader("Cache-Control", "no-cache");
  w.WriteHeader(200);
  (void)w.Write(it->second);
}

namespace {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeKind { kNone, kOne, kUnserved, kUnsatisfiable };

// One "bytes=" range against a file of the given size. Several ranges are not served as
// multipart: the caller answers those with the whole file.
RangeKind ParseRange(std::string_view header, uint64_t size, ByteRange& out) {
  header = TrimSpace(header);
  if (header.empty()) return RangeKind::kNone;
  if (!header.starts_with("bytes=")) return RangeKind::kUnserved;
  std::string_view spec = TrimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeKind::kUnserved;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeKind::kUnsatisfiable;
  std::string_view a = TrimSpace(spec.substr(0, dash)), b = TrimSpace(spec.substr(dash + 1));
  auto number = [](std::string_view t, uint64_t& v) {
    // Nineteen digits always fit uint64_t, so parsing cannot overflow; a longer number fails and
    // makes the range unsatisfiable.
    auto n = t.size() <= 19 ? ParseDecimal<uint64_t>(t) : std::nullopt;
    if (n) v = *n;
    return n.has_value();
  };
  uint64_t first = 0, last = 0;
  if (a.empty()) {
    // Suffix form: the last N bytes.
    if (!number(b, last) || last == 0) return RangeKind::kUnsatisfiable;
    if (last > size) last = size;
    out = {size - last, last};
    return size == 0 ? RangeKind::kUnsatisfiable : RangeKind::kOne;
  }
  // On 1200 bytes, "bytes=100-" gives start 100, length 1100, and "bytes=100-199" gives length
  // 100; a start of 1200 or more is unsatisfiable, and an end past the file is clamped.
  if (!number(a, first) || first >= size) return RangeKind::kUnsatisfiable;
  if (b.empty()) {
    last = size - 1;
  } else {
    if (!number(b, last) || last < first) return RangeKind::kUnsatisfiable;
    if (last >= size) last = size - 1;
  }
  out = {first, last - first + 1};
  return RangeKind::kOne;
}

}  // namespace

void ServeFile(Request& req, ResponseWriter& w, const std::string& path,
               std::string_view contentType) {
  // errno is read right after open fails; UniqueFd closes the file on every return.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    if (errno == EACCES) {
      Error(w, "403 Forbidden", 403);
    } else {
      Error(w, "404 page not found", 404);
    }
    return;
  }
  struct stat st {};
  // Directories and other non-regular files are answered 404, as missing ones are.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Error(w, "404 page not found", 404);
    return;
  }
  std::string type(contentType);
  if (type.empty()) type = ContentTypeForName(path);
  if (type.empty()) type = "application/octet-stream";
  ServeOpenFile(req, w, fd, st, type);
}

void ServeOpenFile(Request& req, ResponseWriter& w, int fd, const struct stat& st,
                   std::string_view contentType) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);

  // An mtime of 0 or earlier counts as unknown: no Last-Modified and never a 304. HTTP dates hold
  // whole seconds, so modified drops the nanoseconds.
  if (st.st_mtim.tv_sec > 0) w.SetHeader("Last-Modified", FormatHttpDate(modified));
  if ((req.method == "GET" || req.method == "HEAD") && st.st_mtim.tv_sec > 0) {
    if (auto since = ParseHttpDate(req.headers.Get("If-Modified-Since"));
        since && modified <= *since) {
      // A 304 carries no body, so fields describing one are removed even if the caller set them.
      w.headers().Del("Content-Type");
      w.headers().Del("Content-Length");
      w.WriteHeader(304);
      return;
    }
  }

  w.SetHeader("Content-Type", std::string(contentType));
  w.SetHeader("Accept-Ranges", "bytes");

  ByteRange range{0, size};
  int status = 200;
  std::string rangeHeader = req.headers.Get("Range");
  // A Range with If-Range applies only while the file is unchanged.
  if (!rangeHeader.empty() && req.headers.Has("If-Range")) {
    auto ifRange = ParseHttpDate(req.headers.Get("If-Range"));
    // If-Range must equal Last-Modified to the second; an entity tag or unparsable date fails here
    // and the whole file is sent.
    if (!ifRange || modified != *ifRange) rangeHeader.clear();
  }
  switch (ParseRange(rangeHeader, size, range)) {
    case RangeKind::kNone:
    // A unit other than bytes, or several ranges, falls back to a 200 with the whole file.
    case RangeKind::kUnserved:
      range = {0, size};
      break;
    case RangeKind::kOne:
      status = 206;
      // "bytes=100-199" on a 1200-byte file gives "bytes 100-199/1200".
      w.SetHeader("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                       std::to_string(range.start + range.length - 1) + "/" +
                                       std::to_string(size));
      break;
    case RangeKind::kUnsatisfiable:
      // The 416 states the full size so the client can ask again with a range that fits.
      w.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      Error(w, "invalid range: failed to overlap", 416);
      return;
  }
  // A HEAD answer reports the length a GET would send, then stops after the status.
  w.SetHeader("Content-Length", std::to_string(range.length));
  w.WriteHeader(status);
  if (req.method == "HEAD") {
    return;
  }
  ::posix_fadvise(fd, static_cast<off_t>(range.start), static_cast<off_t>(range.length),
                  POSIX_FADV_SEQUENTIAL);
  (void)w.WriteFile(fd, range.start, range.length);
}

}  // namespace lumodesk::http
