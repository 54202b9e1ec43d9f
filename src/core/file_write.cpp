#include "core/file_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/fd.h"
#include "core/path.h"

namespace lumodesk {
namespace {

Status writeInPlace(const std::string& path, std::string_view text, mode_t newMode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, newMode));
  if (!fd) return SysFail("open", path, errno);
  int err = WriteAll(fd.get(), text);
  int closeErr = fd.close();
  if (err != 0) return SysFail("write", path, err);
  if (closeErr != 0) return SysFail("close", path, closeErr);
  return {};
}

// A fresh hidden file next to the target. Its name ends in ".tmp", so no listing of notes or
// links files shows it, not even when a crash leaves it behind.
UniqueFd createTemp(const std::string& dir, mode_t mode, std::string* tmpPath) {
  static std::atomic<uint64_t> counter{0};
  for (;;) {
    *tmpPath = JoinPath(dir, fmt::format(".lumodesk-save-{}-{}.tmp", ::getpid(), counter++));
    UniqueFd fd(::open(tmpPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
}

}  // namespace

Status ReplaceFile(const std::string& path, std::string_view text, mode_t newMode) {
  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
    return writeInPlace(path, text, newMode);
  }
  if (exists && S_ISDIR(st.st_mode)) return SysFail("open", path, EISDIR);
  // Replacing needs only the folder's permission; a file the user made read-only stays so.
  if (exists && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) {
    return SysFail("open", path, errno);
  }

  std::string tmp;
  UniqueFd fd = createTemp(DirName(path), newMode, &tmp);
  // A folder that takes no new files may still hold a writable file; and where the folder is
  // unusable, the file's own open reports why.
  if (!fd) return writeInPlace(path, text, newMode);
  auto fail = [&](std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return SysFail(op, path, err);
  };
  if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd.get(), st.st_mode & 07777);
  if (int err = WriteAll(fd.get(), text); err != 0) return fail("write", err);
  // Flushed before the rename, so that a crash cannot leave an empty file in place of the old.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (int err = fd.close(); err != 0) return fail("close", err);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return {};
}

Status CreateNewFile(const std::string& path, std::string_view text, mode_t newMode,
                     bool* existed) {
  if (existed != nullptr) *existed = false;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, newMode));
  if (!fd) {
    if (existed != nullptr) *existed = errno == EEXIST;
    return SysFail("open", path, errno);
  }
  int err = WriteAll(fd.get(), text);
  std::string_view op = "write";
  if (int closeErr = fd.close(); closeErr != 0 && err == 0) {
    err = closeErr;
    op = "close";
  }
  if (err != 0) {
    ::unlink(path.c_str());
    return SysFail(op, path, err);
  }
  return {};
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // EINVAL is also the answer of a file system that does not know the flag (ENOSYS of a kernel
  // without renameat2); the placeholder way then gives the same guarantee.
  if (err == EINVAL || err == ENOSYS) return renameOverPlaceholder(from, to);
  return err;
}

int renameOverPlaceholder(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return errno;
  const bool isDir = S_ISDIR(st.st_mode);
  // Creating the placeholder is the atomic existence test: it fails with EEXIST when to is taken.
  if (isDir) {
    if (mkdir(to.c_str(), 0700) != 0) return errno;
  } else {
    UniqueFd fd(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return errno;
  }
  if (rename(from.c_str(), to.c_str()) == 0) return 0;
  int err = errno;
  if (isDir) {
    rmdir(to.c_str());  // fails harmlessly if someone else has put something into it
  } else {
    unlink(to.c_str());
  }
  return err;
}

}  // namespace lumodesk
