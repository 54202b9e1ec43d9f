// Folder entries read through a descriptor, shared by the listings and the file operations.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace lumodesk::files {

struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // d_type; DT_UNKNOWN when the file system does not say
};

// The entries of an open folder, without "." and "..", in the order the file system gives them.
// dirFd stays the caller's; the entries are read from the start whatever its offset. Returns the
// errno of a failed read, 0 on success; entries read before a failure are kept.
int ReadDirEntries(int dirFd, std::vector<DirEntry>& out);

}  // namespace lumodesk::files
