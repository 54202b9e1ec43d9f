// File identity: the streamed SHA-256 digest and the photo fields of ExtractMetadata.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/fd.h"
#include "core/path.h"
#include "core/text.h"
#include "dedup/internal.h"

namespace lumodesk::dedup {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a cached file.
constexpr size_t kHashChunk = 1u << 20;

constexpr std::string_view kMediaExtensions[] = {"jpg", "jpeg", "heic", "heif", "png", "webp",
                                                 "dng", "cr2",  "nef",  "mp4",  "mov", "m4v"};

struct DigestCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool isMediaExtension(std::string_view ext) {
  return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), ext) !=
         std::end(kMediaExtensions);
}

std::string computeSHA256(const std::string& path, std::stop_token stop) {
  // A FIFO would block the open until some writer comes, a device would never end: only regular
  // files have a digest. O_NONBLOCK changes nothing for those.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return "";
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestCtx digest;
  if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) return "";
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kHashChunk);
  while (true) {
    if (stop.stop_requested()) return "";
    ssize_t n = ::read(fd.get(), buf.get(), kHashChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(digest.ctx, buf.get(), static_cast<size_t>(n)) != 1) return "";
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_DigestFinal_ex(digest.ctx, md, &mdLen) != 1) return "";
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), mdLen));
}

FileMetadata photoMetadata(const std::string& path, std::string_view ext) {
  FileMetadata m;
  m.isMedia = isMediaExtension(ext);
  if (!m.isMedia) return m;
  if (auto exif = readExifFields(path)) {
    m.captureTime = exif->captureTime;
    m.captureStamp = exif->captureStamp;
    m.make = exif->make;
    m.model = exif->model;
  }
  return m;
}

FileMetadata ExtractPhotoMetadata(const std::string& path) {
  return photoMetadata(path, ExtensionOf(path));
}

FileMetadata ExtractMetadata(const std::string& path, std::stop_token stop) {
  FileMetadata m = photoMetadata(path, ExtensionOf(path));
  m.sha256 = computeSHA256(path, stop);
  return m;
}

bool isSamePhotoByExif(const FileMetadata& a, const FileMetadata& b) {
  if (!a.isMedia || !b.isMedia) return false;
  if (!a.captureTime || !b.captureTime) return false;
  // Declared times come from the network and may be anywhere in the 64-bit range: the distance is
  // taken without signed overflow.
  uint64_t ta = static_cast<uint64_t>(*a.captureTime), tb = static_cast<uint64_t>(*b.captureTime);
  uint64_t distance = *a.captureTime >= *b.captureTime ? ta - tb : tb - ta;
  if (distance > static_cast<uint64_t>(kSamePhotoToleranceMs)) return false;
  if (a.model.empty() || b.model.empty() || EqualsIgnoreCase(a.model, b.model)) return true;
  return !a.make.empty() && !b.make.empty() && EqualsIgnoreCase(a.make, b.make);
}

}  // namespace lumodesk::dedup
