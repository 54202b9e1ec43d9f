#include "notes/note_io.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/clock.h"
#include "core/path.h"

namespace lumodesk::notes {
namespace {

// Writes all of data; the errno of a failed write, 0 on success.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

Status writeInPlace(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return SysFail("open", path, errno);
  int err = writeAll(fd, text);
  if (::close(fd) != 0 && err == 0) return SysFail("close", path, errno);
  if (err != 0) return SysFail("write", path, err);
  return {};
}

// A fresh hidden file next to the note; its name does not end in a note extension, so a listing
// never shows it, not even when a crash leaves it behind.
int createTemp(const std::string& dir, std::string* tmpPath) {
  static std::atomic<uint64_t> counter{0};
  for (;;) {
    *tmpPath = JoinPath(dir, fmt::format(".note-save-{}-{}.tmp", ::getpid(), counter++));
    int fd = ::open(tmpPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
}

}  // namespace

Status replaceNoteFile(const std::string& path, std::string_view text) {
  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (exists && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
    return writeInPlace(path, text);
  }
  if (exists && S_ISDIR(st.st_mode)) return SysFail("open", path, EISDIR);
  // Replacing needs only the folder's permission; a note the user made read-only stays so.
  if (exists && S_ISREG(st.st_mode) && ::access(path.c_str(), W_OK) != 0) {
    return SysFail("open", path, errno);
  }

  std::string tmp;
  int fd = createTemp(DirName(path), &tmp);
  // A folder that takes no new files may still hold a writable note; and where the folder is
  // unusable, the note's own open reports why.
  if (fd < 0) return writeInPlace(path, text);
  auto fail = [&](std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return SysFail(op, path, err);
  };
  if (exists && S_ISREG(st.st_mode)) (void)::fchmod(fd, st.st_mode & 07777);
  if (int err = writeAll(fd, text); err != 0) {
    ::close(fd);
    return fail("write", err);
  }
  // Flushed before the rename, so that a crash cannot leave an empty note in place of the old.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("sync", err);
  }
  if (::close(fd) != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  return {};
}

Status createNoteFile(const std::string& path, std::string_view text, bool* existed) {
  *existed = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *existed = errno == EEXIST;
    return SysFail("open", path, errno);
  }
  int err = writeAll(fd, text);
  std::string_view op = "write";
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    op = "close";
  }
  if (err != 0) {
    ::unlink(path.c_str());
    return SysFail(op, path, err);
  }
  return {};
}

}  // namespace lumodesk::notes
