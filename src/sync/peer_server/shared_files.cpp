/*
 * Keeps shared paths in a vector under a reader-writer lock; edits take it exclusively, Paths
 * copies under a shared hold, and Items stats that copy, so no file-system call runs under the
 * lock.
 */
#include "sync/peer_server/shared_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "core/clock.h"
#include "core/path.h"
#include "model/file_item.h"

namespace lumodesk::sync {

void SharedFiles::Add(std::string_view path) {
  std::unique_lock lock(mu_);
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) paths_.emplace_back(path);
}

void SharedFiles::Remove(std::string_view path) {
  std::unique_lock lock(mu_);
  std::erase(paths_, path);
}

void SharedFiles::Clear() {
  std::unique_lock lock(mu_);
  paths_.clear();
}

std::vector<std::string> SharedFiles::Paths() const {
  std::shared_lock lock(mu_);
  return paths_;
}

std::vector<model::FileItem> SharedFiles::Items() const {
  std::vector<model::FileItem> items;
  for (const auto& path : Paths()) {
    struct stat st {};
    // A path that fails to stat or names a folder is skipped here but stays in the list.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    items.push_back(model::BuildFileItem(path, BaseName(path), st.st_size, MtimeMs(st), false));
  }
  return items;
}

}  // namespace lumodesk::sync
