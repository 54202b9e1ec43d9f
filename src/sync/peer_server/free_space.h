// Whether a file of a declared size fits in the receive folder, decided before any byte of it is
// written: a sender told "no" at once is better off than one whose upload breaks off at a full
// disk, and a user must not be asked about a file that cannot be stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"
#include "sync/net/peer_wire.h"

namespace lumodesk::sync {

// What the file system holding a folder offers: bytes an unprivileged writer may still use, and
// whether it can be written at all.
struct FolderSpace {
  int64_t available = 0;
  bool writable = true;
};

// statvfs and access(W_OK) of the folder, or of its nearest existing parent when it does not
// exist yet (an upload creates it). Errors: "statvfs <path>: <reason>".
Result<FolderSpace> QueryFolderSpace(const std::string& folder);

// Reads the space of a folder; tests put a fake in PeerServerOptions.
using FolderSpaceFn = std::function<Result<FolderSpace>(const std::string& folder)>;

// Kept free beyond the file itself: the staging file's last block, the directory entry, the
// file system's own blocks for it; a flat part for every file and a share for large ones,
// whose extent trees grow with them. Small, so that a nearly full disk still takes small files.
inline constexpr int64_t kFreeSpaceMarginBytes = 64 << 10;
inline constexpr int64_t kFreeSpaceMarginShare = 1024;  // one byte in this many of the file

// The bytes a file of size needs free: its size and the margin.
int64_t SpaceNeeded(int64_t size);

// The shortfall when a file of the declared size does not fit in what the folder offers; none
// when it fits, or when nothing was declared (size below 1: the upload's own end decides).
std::optional<SpaceShortfall> CheckFreeSpace(int64_t declared, const FolderSpace& space);

}  // namespace lumodesk::sync
