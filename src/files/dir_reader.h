// Small file-system primitives shared by the listings and the file operations: folder entries
// read through a descriptor, and times in the units the records use.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumodesk::files {

struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // d_type; DT_UNKNOWN when the file system does not say
};

// The entries of an open folder, without "." and "..", in the order the file system gives them.
// Takes ownership of dirFd (closed on return); reads from the start whatever its offset. Returns
// the errno of a failed read, 0 on success; entries read before a failure are kept.
int ReadDirEntries(int dirFd, std::vector<DirEntry>& out);

// Modification time in whole milliseconds since the Unix epoch.
inline int64_t MtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Modification time in nanoseconds since the Unix epoch.
inline int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace lumodesk::files
