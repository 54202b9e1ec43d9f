/*
 * Creates a folder chain by recursing to the deepest existing ancestor and making each missing
 * folder on the way back, and picks the configuration folder from the two given environment
 * values.
 */
#include "core/dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/path.h"

namespace lumodesk {

Status MakeDirAll(std::string_view path, mode_t mode) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysFail("mkdir", p, ENOTDIR);
  }
  size_t slash = p.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = MakeDirAll(std::string_view(p).substr(0, slash), mode); !parent)
      return parent;
  }
  if (::mkdir(p.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it in the meantime; that counts as done.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return SysFail("mkdir", p, err);
  }
  return {};
}

std::string UserConfigDir(std::string_view xdgConfigHome, std::string_view home) {
  if (xdgConfigHome.starts_with('/')) return std::string(xdgConfigHome);
  if (!home.empty()) return JoinPath(home, ".config");
  return {};
}

}  // namespace lumodesk
