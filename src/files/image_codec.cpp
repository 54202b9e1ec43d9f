// Format recognition, the decoder table and the byte source that every decoder reads from.
#include "files/image_codec.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumodesk::files {
namespace {

// The magic is measured with strlen, so it cannot contain a zero byte; data shorter than offset
// plus magic never matches.
bool startsWith(std::span<const uint8_t> data, size_t at, const char* magic) {
  size_t n = std::strlen(magic);
  return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

}  // namespace

// The checks run in order and look at no byte past the twelfth (WEBP at offset 8), which is why
// DecodeImage peeks exactly 12 bytes; a shorter input simply fails the longer signatures.
ImageFormat SniffImageFormat(std::span<const uint8_t> data) {
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return ImageFormat::kJpeg;
  if (startsWith(data, 0, "\x89PNG\r\n\x1a\n")) return ImageFormat::kPng;
  if (startsWith(data, 0, "GIF87a") || startsWith(data, 0, "GIF89a")) return ImageFormat::kGif;
  if (startsWith(data, 0, "RIFF") && startsWith(data, 8, "WEBP")) return ImageFormat::kWebp;
  return ImageFormat::kUnknown;
}

Result<DecodedImage> DecodeImage(ByteSource& source, int maxSide, MemoryBudget& budget) {
  // Peek leaves the bytes unconsumed, so the chosen decoder still reads the file from its first
  // byte.
  switch (SniffImageFormat(source.Peek(12))) {
    case ImageFormat::kJpeg:
      return DecodeJpeg(source, maxSide, budget);
    case ImageFormat::kPng:
      return DecodePng(source, maxSide, budget);
    case ImageFormat::kGif:
      return DecodeGif(source, maxSide, budget);
    case ImageFormat::kWebp:
      return DecodeWebp(source, maxSide, budget);
    case ImageFormat::kUnknown:
      break;
  }
  return Fail("image: unknown format");
}

// Sides are divided rounding up and compared as 4w >= 5p to stay in integers. Example: 4000x3000
// to a 400x300 preview gives 500x375 at factor 8, and 2000 >= 2000 and 1500 >= 1500, so 8 is
// chosen.
int ShrinkOnLoad(Size original, Size preview) {
  auto fits = [&](int factor) {
    const int64_t w = (int64_t{original.width} + factor - 1) / factor;
    const int64_t h = (int64_t{original.height} + factor - 1) / factor;
    return w * 4 >= 5 * int64_t{preview.width} && h * 4 >= 5 * int64_t{preview.height};
  };
  for (int factor : {8, 4, 2})
    if (fits(factor)) return factor;
  return 1;
}

ByteSource::ByteSource(int fd, int64_t size, int64_t limit) : fd_(fd), size_(size), limit_(limit) {}

ByteSource::ByteSource(std::span<const uint8_t> memory)
    : size_(static_cast<int64_t>(memory.size())),
      limit_(static_cast<int64_t>(memory.size())),
      memory_(memory) {}

// Once failure_ is set every call returns 0, so callers see a failure as the end of the input.
// Bytes read past limit_ are dropped along with the failure.
size_t ByteSource::fill(uint8_t* buf, size_t n) {
  if (!failure_.empty() || n == 0) return 0;
  if (fd_ < 0) {
    const size_t got = std::min(n, memory_.size() - static_cast<size_t>(consumed_));
    std::memcpy(buf, memory_.data() + consumed_, got);
    consumed_ += static_cast<int64_t>(got);
    return got;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure_ = "read: " + ErrnoText(errno);
      return 0;
    }
    consumed_ += got;
    if (consumed_ > limit_) {
      failure_ = "read: file grew past the size limit";
      return 0;
    }
    return static_cast<size_t>(got);
  }
}

// Bytes already handed out by Read are dropped first, so buffered_ starts at the next unread byte
// and the returned span begins there.
std::span<const uint8_t> ByteSource::Peek(size_t n) {
  if (bufferedPos_ > 0) {
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<ptrdiff_t>(bufferedPos_));
    bufferedPos_ = 0;
  }
  // No more than the file holds, as far as its status told: a header window need not cost its
  // full size for a small file.
  n = std::min<size_t>(
      n, buffered_.size() + static_cast<size_t>(std::max<int64_t>(size_ - consumed_, 0)) + 1);
  // Each pass grows the buffer, fills the gap and trims it to what arrived; a zero fill (end or
  // failure) ends the loop with fewer bytes than asked.
  while (buffered_.size() < n) {
    const size_t have = buffered_.size();
    buffered_.resize(n);
    const size_t got = fill(buffered_.data() + have, n - have);
    buffered_.resize(have + got);
    if (got == 0) break;
  }
  return {buffered_.data(), std::min(n, buffered_.size())};
}

// Peeked bytes are served before any new ones, so Peek followed by Read returns the same bytes in
// order.
size_t ByteSource::Read(uint8_t* buf, size_t n) {
  size_t got = 0;
  if (bufferedPos_ < buffered_.size()) {
    got = std::min(n, buffered_.size() - bufferedPos_);
    std::memcpy(buf, buffered_.data() + bufferedPos_, got);
    bufferedPos_ += got;
  }
  // Callers such as giflib take a short read for the end of the file.
  while (got < n) {
    const size_t more = fill(buf + got, n - got);
    if (more == 0) break;
    got += more;
  }
  return got;
}

Result<std::span<const uint8_t>> ByteSource::Rest() {
  // Memory is returned in place only when no peeked bytes remain; otherwise it goes through the
  // copying path like a file.
  if (fd_ < 0 && bufferedPos_ >= buffered_.size()) {
    // Memory needs no copy.
    auto rest = memory_.subspan(static_cast<size_t>(consumed_));
    consumed_ = size_;
    return rest;
  }
  // Room for the size the status gave and a little more, so that reaching the end needs no
  // reallocation; a file that grew since is caught by the limit.
  const size_t pending = buffered_.size() - bufferedPos_;
  // Example: status size 1000 with 12 bytes peeked and none read gives 12 + 988 + 65536 bytes of
  // room.
  size_t capacity = pending + static_cast<size_t>(std::max<int64_t>(size_ - consumed_, 0)) +
                    static_cast<size_t>(kRestSlack);
  rest_ = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::memcpy(rest_.get(), buffered_.data() + bufferedPos_, pending);
  restSize_ = pending;
  buffered_ = {};
  bufferedPos_ = 0;
  for (;;) {
    // A file that outgrows its status size doubles the buffer; the limit in fill still bounds the
    // total.
    if (restSize_ == capacity) {
      auto larger = std::make_unique_for_overwrite<uint8_t[]>(capacity * 2);
      std::memcpy(larger.get(), rest_.get(), restSize_);
      rest_ = std::move(larger);
      capacity *= 2;
    }
    const size_t got = fill(rest_.get() + restSize_, capacity - restSize_);
    if (got == 0) break;
    restSize_ += got;
  }
  // On a failure the bytes gathered so far are not returned.
  if (!failure_.empty()) return Fail(failure_);
  return std::span<const uint8_t>(rest_.get(), restSize_);
}

}  // namespace lumodesk::files
