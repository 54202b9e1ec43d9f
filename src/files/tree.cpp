#include "files/tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fd.h"
#include "core/path.h"
#include "files/dir_reader.h"
#include "files/service.h"

namespace lumodesk::files {
namespace {

constexpr mode_t kTreeFolderMode = 0755;

void setTaken(bool* targetTaken, bool value) {
  if (targetTaken != nullptr) *targetTaken = value;
}

// Copies all bytes from in to out, in the kernel when it can. Returns 0, or the errno of the
// failure: positive when reading failed, negative when writing did.
int copyBytes(int in, int out) {
  bool kernelCopy = true;
  char buf[1 << 16];
  for (;;) {
    if (kernelCopy) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      // Some kernels and file systems answer 0 before the end; a read from the same offset tells
      // the true end, so a move never deletes a source whose copy came out short.
      if (n == 0) {
        kernelCopy = false;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM) {
        kernelCopy = false;  // plain reads and writes continue from the current offsets
        continue;
      }
      // A full or limited destination is the writing side's failure.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return -errno;
      return errno;
    }
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      off += w;
    }
  }
}

Status notRegular(const std::string& path) { return Fail("copy " + path + ": not a regular file"); }

Status removeContents(int dirFd, const std::string& path) {
  std::vector<DirEntry> entries;
  if (int err = ReadDirEntries(dirFd, entries); err != 0) return SysFail("readdirent", path, err);
  for (const DirEntry& e : entries) {
    const std::string child = path + "/" + e.name;
    bool isDir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirFd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return SysFail("lstat", child, errno);
      }
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir) {
      UniqueFd sub(openat(dirFd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return SysFail("open", child, errno);
      if (Status inner = removeContents(sub.get(), child); !inner) return inner;
      if (unlinkat(dirFd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return SysFail("unlinkat", child, errno);
    } else if (unlinkat(dirFd, e.name.c_str(), 0) != 0 && errno != ENOENT) {
      return SysFail("unlinkat", child, errno);
    }
  }
  return {};
}

Status copyTreeInto(const std::string& src, const std::string& dst) {
  UniqueFd fd(open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return SysFail("open", src, errno);
  std::vector<DirEntry> entries;
  if (int err = ReadDirEntries(fd.get(), entries); err != 0) return SysFail("readdirent", src, err);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const DirEntry& e : entries) {
    const std::string from = src + "/" + e.name;
    const std::string to = dst + "/" + e.name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return SysFail("lstat", from, errno);
    Status step;
    if (S_ISDIR(st.st_mode)) {
      if (mkdir(to.c_str(), kTreeFolderMode) != 0) return SysFail("mkdir", to, errno);
      step = copyTreeInto(from, to);
    } else if (S_ISLNK(st.st_mode)) {
      step = CopyLink(from, to, nullptr);
    } else if (S_ISREG(st.st_mode)) {
      step = CopyRegularFile(from, to, nullptr);
    } else {
      step = notRegular(from);
    }
    if (!step) return step;
  }
  return {};
}

}  // namespace

Status RemoveEntry(const std::string& path) {
  if (unlink(path.c_str()) != 0) return SysFail("remove", path, errno);
  return {};
}

Status RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return SysFail("lstat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) return RemoveEntry(path);
  {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return SysFail("open", path, errno);
    if (Status inner = removeContents(fd.get(), path); !inner) return inner;
  }
  if (rmdir(path.c_str()) != 0) return SysFail("unlinkat", path, errno);
  return {};
}

Status CopyRegularFile(const std::string& src, const std::string& dst, bool* targetTaken) {
  setTaken(targetTaken, false);
  // Devices, FIFOs and sockets are refused before they are opened: opening some devices has
  // effects of its own. A missing source is reported by the open below.
  struct stat pre;
  if (::stat(src.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode)) return notRegular(src);
  // Non-blocking so that a FIFO put in place since cannot hang the copy; refused below anyway.
  UniqueFd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!in) return SysFail("open", src, errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return SysFail("stat", src, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(src);
  fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  const mode_t perm = st.st_mode & 0777;
  UniqueFd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perm));
  if (!out) {
    setTaken(targetTaken, errno == EEXIST);
    return SysFail("open", dst, errno);
  }
  // The process's file-creation mask must not change what a move keeps: set the bits exactly.
  fchmod(out.get(), perm);
  int err = copyBytes(in.get(), out.get());
  // A move removes the source once the copy has its name: the bytes must be on the disk first,
  // or a power cut could leave an empty file and no source.
  if (err == 0 && fsync(out.get()) != 0) err = -errno;
  in.reset();
  // The last bytes may not have reached the file until the close: a failed copy leaves nothing.
  const int closeErr = out.close();
  if (err != 0 || closeErr != 0) {
    unlink(dst.c_str());
    if (err > 0) return SysFail("read", src, err);
    if (err < 0) return SysFail("write", dst, -err);
    return SysFail("close", dst, closeErr);
  }
  return {};
}

Status CopyLink(const std::string& src, const std::string& dst, bool* targetTaken) {
  setTaken(targetTaken, false);
  std::string target(4096, '\0');
  ssize_t n = readlink(src.c_str(), target.data(), target.size());
  if (n < 0) return SysFail("readlink", src, errno);
  target.resize(static_cast<size_t>(n));
  if (symlink(target.c_str(), dst.c_str()) != 0) {
    setTaken(targetTaken, errno == EEXIST);
    return SysFail("symlink", dst, errno);
  }
  return {};
}

Status CopyTree(const std::string& src, const std::string& dst, bool* targetTaken) {
  setTaken(targetTaken, false);
  // The target folder is new, so nothing below it can collide with existing entries.
  if (mkdir(dst.c_str(), kTreeFolderMode) != 0) {
    setTaken(targetTaken, errno == EEXIST);
    return SysFail("mkdir", dst, errno);
  }
  return copyTreeInto(src, dst);
}

Status copyFile(const std::string& src, const std::string& dst) {
  return CopyRegularFile(src, dst, nullptr);
}

}  // namespace lumodesk::files
