// Image previews and their least-recently-used cache.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "core/fd.h"
#include "core/text.h"
#include "files/image_codec.h"
#include "files/service.h"

namespace lumodesk::files {
namespace {

constexpr int64_t kMaxThumbnailFileBytes = 26214400;  // 25 MiB
constexpr int kThumbnailMaxSide = 360;
constexpr int kThumbnailQuality = 80;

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
  return Base64DataURL("image/jpeg", *jpeg);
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
