// Reading small text files whole (notes, links files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumodesk {

struct FileText {
  std::string text;
  int64_t modifiedMs = 0;
};

// The whole content and modification time of a file (links followed); nothing for a folder or a
// file that cannot be opened or read. Opened without blocking, so that a FIFO of that name cannot
// hang the caller.
std::optional<FileText> ReadWholeFile(const std::string& path);

}  // namespace lumodesk
