#include "sync/peer_server/receive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/clock.h"
#include "core/file_write.h"
#include "core/path.h"
#include "core/random.h"
#include "core/text.h"
#include "dedup/dedup.h"

namespace lumodesk::sync {

namespace {

constexpr int kStagingNameTries = 4;

// Copies the open source into the open destination; 0 or the errno, with *op naming the step.
int copyContent(int from, int to, const char** op) {
  std::vector<char> buf(kReceiveChunkBytes);
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *op = "read";
      return errno;
    }
    if (n == 0) return 0;
    if (int err = WriteAll(to, std::string_view(buf.data(), static_cast<size_t>(n))); err != 0) {
      *op = "write";
      return err;
    }
  }
}

Status copyAcross(const std::string& source, const std::string& destination, bool* taken,
                  const std::function<int(int fd)>& syncFile) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return SysFail("open", source, errno);
  UniqueFd out(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) {
    if (taken != nullptr) *taken = errno == EEXIST;
    return SysFail("open", destination, errno);
  }
  const char* op = "write";
  int err = copyContent(in.get(), out.get(), &op);
  std::string_view where = std::string_view(op) == "read" ? source : destination;
  if (err == 0) {
    op = "sync";
    err = syncFile ? syncFile(out.get()) : SyncFileToDisk(out.get());
  }
  if (err == 0) {
    op = "close";
    err = out.close();
  }
  if (err == 0) {
    if (::unlink(source.c_str()) == 0) return {};
    err = errno;
    op = "remove";
    where = source;
  }
  ::unlink(destination.c_str());
  return SysFail(op, where, err);
}

}  // namespace

int SyncFileToDisk(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int SyncFolderToDisk(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  if (::fsync(fd.get()) == 0) return 0;
  // A file system that cannot sync a folder at all has no stronger promise to give: refusing
  // every file there would be worse than placing it as well as that file system can.
  return errno == EINVAL || errno == ENOTSUP ? 0 : errno;
}

std::string StagingFileName() {
  return fmt::format(".transfer_{}_{}.tmp", NowMs(), NewUUID().substr(0, 8));
}

Result<StagingFile> CreateStagingFile(const std::string& dir,
                                      const std::function<std::string()>& makeName) {
  int err = 0;
  std::string path;
  for (int i = 0; i < kStagingNameTries; ++i) {
    path = JoinPath(dir, makeName ? makeName() : StagingFileName());
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) return StagingFile{path, std::move(fd)};
    err = errno;
    if (err != EEXIST) break;
  }
  return SysFail("open", path, err);
}

std::string ReceivedFileName(std::string_view headerValue) {
  auto decoded = QueryUnescapeStrict(headerValue);
  std::string name =
      dedup::CleanDesiredFileName(decoded ? std::string_view(*decoded) : headerValue);
  // Cleaning takes leading dots off before it trims blanks, so " .." comes out as "..".
  if (name == "." || name == "..") return dedup::CleanDesiredFileName("");
  return name;
}

Status moveFileSafely(const std::string& source, const std::string& destination, bool* taken,
                      const std::function<int(int fd)>& syncFile) {
  if (taken != nullptr) *taken = false;
  int err = RenameNoReplace(source, destination);
  if (err == 0) return {};
  if (err == EEXIST) {
    if (taken != nullptr) *taken = true;
    return SysFail("rename", source + " " + destination, err);
  }
  // A rename can fail where a copy works (EXDEV across file systems above all); the copy never
  // replaces either.
  return copyAcross(source, destination, taken, syncFile);
}

}  // namespace lumodesk::sync
