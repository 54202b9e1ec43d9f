#include "files/dir_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fd.h"

namespace lumodesk::files {

int ReadDirEntries(int dirFd, std::vector<DirEntry>& out) {
  // The stream takes a descriptor of its own, which closedir closes.
  UniqueFd own(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!own) return errno;
  DIR* dir = fdopendir(own.get());
  if (dir == nullptr) return errno;
  own.release();
  // A duplicated descriptor shares its offset with the original: start from the beginning.
  rewinddir(dir);
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (ent == nullptr) {
      err = errno;
      break;
    }
    const char* n = ent->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    out.push_back(DirEntry{std::string(n), ent->d_type});
  }
  closedir(dir);
  return err;
}

}  // namespace lumodesk::files
