/*
 * Deletes a sent source file only when stat succeeds, the path is not a directory and
 * model::IsProtectedFromDeletion does not guard it, and reports whether unlink succeeded.
 */
#include "sync/manager/source_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include "model/safety.h"

namespace lumodesk::sync {

bool safeRemoveSourceFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (model::IsProtectedFromDeletion(path, false)) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace lumodesk::sync
