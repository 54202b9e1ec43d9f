// Reading small text files whole (notes, links files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace lumodesk {

struct FileText {
  std::string text;
  int64_t modifiedMs = 0;
};

// The whole content and modification time of a file (links followed); nothing for a folder, a
// file that cannot be opened or read, or one longer than maxBytes (checked before and while
// reading: the file may grow, or be a device without a size). Opened without blocking, so that
// a FIFO of that name cannot hang the caller.
std::optional<FileText> ReadWholeFile(const std::string& path, size_t maxBytes);

}  // namespace lumodesk
