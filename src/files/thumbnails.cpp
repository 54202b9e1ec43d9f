// Image previews and their least-recently-used cache.
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "core/fd.h"
#include "files/image_codec.h"
#include "files/service.h"

namespace lumodesk::files {
namespace {

constexpr int64_t kMaxThumbnailFileBytes = 26214400;  // 25 MiB
constexpr int kThumbnailMaxSide = 360;
constexpr int kThumbnailQuality = 80;
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string generateThumbnailDataURL(const std::string& path, MemoryBudget& budget) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return "";
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxThumbnailFileBytes) {
    return "";
  }
  // Decoders read the file as they go and take their memory from the budget once its header
  // tells them how much they need.
  ByteSource source(fd.get(), st.st_size, kMaxThumbnailFileBytes);
  auto decoded = DecodeImage(source, kThumbnailMaxSide, budget);
  fd.reset();
  if (!decoded) return "";
  auto jpeg = EncodeJpeg(decoded->image, kThumbnailQuality);
  if (!jpeg) return "";
  std::string url(kDataUrlPrefix);
  url += base64(*jpeg);
  return url;
}

std::string Service::GetThumbnailDataURL(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_size < 1 ||
      st.st_size > kMaxThumbnailFileBytes) {
    return "";
  }
  const std::string key = fmt::format("{}|{}", path, MtimeNs(st));
  {
    std::lock_guard lock(thumbMu_);
    if (auto it = thumbIndex_.find(key); it != thumbIndex_.end()) {
      thumbList_.splice(thumbList_.begin(), thumbList_, it->second);
      return it->second->value;
    }
  }

  // Decoding happens without the lock so that previews are made in parallel; two requests for
  // the same new file may both make it, and the later one simply refreshes the entry.
  thumbsGenerated_.fetch_add(1);
  std::string value = generateThumbnailDataURL(path, thumbBudget_);

  std::lock_guard lock(thumbMu_);
  if (auto it = thumbIndex_.find(key); it != thumbIndex_.end()) {
    it->second->value = value;
    thumbList_.splice(thumbList_.begin(), thumbList_, it->second);
    return value;
  }
  thumbList_.push_front(thumbEntry{key, value});
  thumbIndex_.emplace(key, thumbList_.begin());
  if (thumbList_.size() > kThumbCacheCapacity) {
    thumbIndex_.erase(thumbList_.back().key);
    thumbList_.pop_back();
  }
  return value;
}

}  // namespace lumodesk::files
