/*
 * Measures how much an unprivileged writer may still store in the receive folder and whether it
 * can be written, via statvfs and access, and turns a declared file size into the bytes it needs
 * with a margin. CheckFreeSpace compares that need with what QueryFolderSpace found and reports
 * any shortfall.
 */
#include "sync/peer_server/free_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

namespace lumodesk::sync {

Result<FolderSpace> QueryFolderSpace(const std::string& folder) {
  std::filesystem::path at(folder.empty() ? "." : folder);
  struct statvfs vfs {};
  // Up to the nearest folder that exists: the one the upload would be created in.
  while (::statvfs(at.c_str(), &vfs) != 0) {
    const int err = errno;
    // The climb stops with an error for any failure other than a missing path, or once the path
    // has no relative part left or is its own parent.
    if (err != ENOENT || !at.has_relative_path() || at.parent_path() == at) {
      return SysFail("statvfs", folder, err);
    }
    at = at.parent_path();
  }
  FolderSpace space;
  const auto blocks = static_cast<unsigned long long>(vfs.f_bavail);
  // f_bavail counts f_frsize units; f_bsize is used when f_frsize is zero.
  const auto unit = static_cast<unsigned long long>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  // A product that would pass the int64_t maximum is clamped to it instead of overflowing.
  space.available = static_cast<int64_t>(unit != 0 && blocks > kMax / unit ? kMax : blocks * unit);
  space.writable = (vfs.f_flag & ST_RDONLY) == 0 && ::access(at.c_str(), W_OK) == 0;
  return space;
}

int64_t SpaceNeeded(int64_t size) {
  if (size < 1) return kFreeSpaceMarginBytes;
  // For a 1 MiB file: 65536 + 1048576 / 1024 = 66560, so 1115136 bytes are needed.
  const int64_t margin = kFreeSpaceMarginBytes + size / kFreeSpaceMarginShare;
  // Saturates at the int64_t maximum.
  return size > std::numeric_limits<int64_t>::max() - margin ? std::numeric_limits<int64_t>::max()
                                                             : size + margin;
}

std::optional<SpaceShortfall> CheckFreeSpace(int64_t declared, const FolderSpace& space) {
  if (declared < 1) return std::nullopt;
  const int64_t needed = SpaceNeeded(declared);
  if (space.available >= needed) return std::nullopt;
  // The available figure reported is never below 0.
  return SpaceShortfall{needed, std::max<int64_t>(space.available, 0)};
}

}  // namespace lumodesk::sync
