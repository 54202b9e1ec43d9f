/*
 * Pins keep, per host, the device and inode the receive folder resolved to at its request; Allows
 * copies the pin under the lock and stats the path only after releasing it.
 */
#include "sync/peer_server/receive_folder.h"

#include <sys/stat.h>

namespace lumodesk::sync {

std::optional<FolderIdentity> IdentifyFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

void ReceiveFolderPins::Pin(const std::string& host, std::optional<FolderIdentity> folder) {
  std::lock_guard lock(mu_);
  pins_[host] = folder;
}

bool ReceiveFolderPins::Allows(const std::string& host, const std::string& path) const {
  std::optional<std::optional<FolderIdentity>> pinned;
  {
    std::lock_guard lock(mu_);
    if (auto it = pins_.find(host); it != pins_.end()) pinned = it->second;
  }
  if (!pinned) return true;
  if (*pinned) return IdentifyFolder(path) == **pinned;
  struct stat st {};
  // No folder existed then, so a missing path passes, since the upload creates it, but any link
  // found there now fails.
  return ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
}

}  // namespace lumodesk::sync
