// File operations: open, reveal, delete, rename, create folder, move.
//
// No operation ever replaces an existing entry: renames go through RenameNoReplace and copies
// create their targets exclusively, so an entry that another process creates between our existence
// test and the rename is never overwritten.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "core/dirs.h"
#include "core/path.h"
#include "core/process.h"
#include "core/random.h"
#include "core/text.h"
#include "files/service.h"
#include "files/tree.h"
#include "model/safety.h"

namespace lumodesk::files {
namespace {

constexpr const char* kOpener = "xdg-open";
constexpr mode_t kFolderMode = 0755;
// Names tried for one moved entry: its own, the time-stamped one, then numbered variants.
constexpr int kMoveNameAttempts = 100;

Result<struct stat> statPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SysFail("stat", path, errno);
  return st;
}

// Whether anything, a dangling link included, has this name.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry that delete, rename and move act on. Every check and every system call uses the one
// absolute, cleaned path this gives, so the protection rules judge exactly what is then touched
// ("x/data/y/.." is the folder data, not an entry named ".."). A path whose last element is "." or
// ".." names a folder through another one and is refused; so is the empty path, which names
// nothing. A link is the link itself; isDir says whether it leads to a folder.
struct Operand {
  std::string path;
  bool isLink = false;
  bool isDir = false;
};

Result<Operand> operand(const std::string& path, std::string_view op) {
  if (path.empty()) return SysFail("stat", path, ENOENT);
  const std::string last = BaseName(path);
  if (last == "." || last == "..") return SysFail(op, path, EINVAL);
  auto abs = AbsPath(path);
  if (!abs) return std::unexpected(abs.error());
  struct stat own;
  if (lstat(abs->c_str(), &own) != 0) return SysFail("stat", path, errno);
  Operand out{*abs, S_ISLNK(own.st_mode), S_ISDIR(own.st_mode)};
  struct stat target;
  if (out.isLink && ::stat(abs->c_str(), &target) == 0) out.isDir = S_ISDIR(target.st_mode);
  return out;
}

// The attempt-th name for a moved entry: its own name, then stem_<ms>ext, then stem_<ms>_<n>ext.
std::string moveTargetName(const std::string& base, int attempt, int64_t stampMs) {
  if (attempt == 0) return base;
  std::string_view ext = PathExt(base);
  std::string_view stem = std::string_view(base).substr(0, base.size() - ext.size());
  if (attempt == 1) return fmt::format("{}_{}{}", stem, stampMs, ext);
  return fmt::format("{}_{}_{}{}", stem, stampMs, attempt, ext);
}

// Prefix of the hidden names under which a move across file systems builds its copy.
constexpr std::string_view kMoveTempPrefix = ".lumodesk-move-";

// A hidden name in folder for a copy in progress, unlikely to be taken; the copy creates it
// exclusively all the same.
std::string moveTempPath(const std::string& folder) {
  auto bytes = SecureRandomBytes(8);
  std::string suffix = bytes ? HexEncode(*bytes) : std::to_string(NowMs());
  return JoinPath(folder, std::string(kMoveTempPrefix) + suffix);
}

// Gives a finished copy the first free name of the entry's move names, never replacing anything:
// the final path, or "" when no name was free or the rename failed (the copy is then removed).
std::string placeCopy(const std::string& temp, const std::string& dest, const std::string& base,
                      int64_t stamp, bool isDir) {
  for (int attempt = 0; attempt < kMoveNameAttempts; ++attempt) {
    const std::string target = JoinPath(dest, moveTargetName(base, attempt, stamp));
    int err = RenameNoReplace(temp, target);
    if (err == 0) return target;
    if (err != EEXIST && err != ENOTEMPTY) break;
  }
  (void)(isDir ? RemoveTree(temp) : RemoveEntry(temp));
  return "";
}

// Moves an entry to another file system: copies it under a hidden name in the destination, gives
// the complete copy its real name, and only then removes the source. Whenever the process is
// stopped, the entry's real names show either the source alone or two complete copies, never a
// cut-off one. A copy that fails leaves nothing behind and the source untouched.
bool moveAcrossFileSystems(const std::string& src, const std::string& dest, const std::string& base,
                           int64_t stamp) {
  struct stat own;
  if (lstat(src.c_str(), &own) != 0) return false;
  const bool isDir = S_ISDIR(own.st_mode);
  Status copied;
  std::string temp;
  bool taken = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    temp = moveTempPath(dest);
    if (S_ISLNK(own.st_mode)) {
      copied = CopyLink(src, temp, &taken);
    } else if (isDir) {
      copied = CopyTree(src, temp, &taken);
    } else {
      copied = CopyRegularFile(src, temp, &taken);
    }
    if (copied || !taken) break;
  }
  if (!copied) {
    // A failed tree copy stops where it failed; a taken name is someone else's.
    if (isDir && !taken) (void)RemoveTree(temp);
    return false;
  }
  if (placeCopy(temp, dest, base, stamp, isDir).empty()) return false;
  Status removed = isDir ? RemoveTree(src) : RemoveEntry(src);
  return removed.has_value();
}

}  // namespace

Status Service::OpenFile(const std::string& path) const {
  if (auto st = statPath(path); !st) return std::unexpected(st.error());
  return StartDetached({kOpener, path});
}

Status Service::RevealInFileManager(const std::string& path) const {
  auto st = statPath(path);
  if (!st) return std::unexpected(st.error());
  std::string folder = S_ISDIR(st->st_mode) ? path : DirName(path);
  return StartDetached({kOpener, folder});
}

Status Service::DeleteFile(const std::string& path) const {
  auto entry = operand(path, "unlinkat");
  if (!entry) return std::unexpected(entry.error());
  if (model::IsProtectedFromDeletion(entry->path, entry->isDir)) return Fail(kErrProtectedDelete);
  // A link, to a folder or to nothing, goes as a link: nothing at its target is touched.
  if (entry->isDir && !entry->isLink) return RemoveTree(entry->path);
  return RemoveEntry(entry->path);
}

Status Service::RenameFile(const std::string& path, const std::string& newName) const {
  const std::string name(TrimSpace(newName));
  if (!model::IsValidSingleEntryName(name)) return Fail(kErrInvalidFileName);
  auto entry = operand(path, "rename");
  if (!entry) return std::unexpected(entry.error());
  if (model::IsProtectedFromDeletion(entry->path, entry->isDir)) return Fail(kErrProtectedRename);
  const std::string target = JoinPath(DirName(entry->path), name);
  if (exists(target)) return Fail(kErrNameTaken);
  int err = RenameNoReplace(entry->path, target);
  if (err == EEXIST || err == ENOTEMPTY) return Fail(kErrNameTaken);
  if (err != 0) return Fail(fmt::format("rename {} {}: {}", entry->path, target, ErrnoText(err)));
  return {};
}

Status Service::CreateFolder(const std::string& parentPath, const std::string& name) const {
  const std::string trimmed(TrimSpace(name));
  if (!model::IsValidSingleEntryName(trimmed)) return Fail(kErrInvalidFolderName);
  const std::string target = JoinPath(parentPath, trimmed);
  if (exists(target)) return Fail(kErrFolderExists);
  return MakeDirAll(target, kFolderMode);
}

Result<int64_t> Service::MoveMultipleFiles(const std::vector<std::string>& sourcePaths,
                                           const std::string& destDir) const {
  // An empty destination is no folder at all, not the working folder.
  if (destDir.empty()) return SysFail("mkdir", destDir, ENOENT);
  if (auto made = MakeDirAll(destDir, kFolderMode); !made) return std::unexpected(made.error());
  auto dest = AbsPath(destDir);
  if (!dest) return std::unexpected(dest.error());

  int64_t moved = 0;
  for (const std::string& source : sourcePaths) {
    auto src = operand(source, "rename");
    if (!src) continue;
    if (model::IsProtectedFromDeletion(src->path, src->isDir)) continue;
    if (DirName(src->path) == *dest) continue;  // already there
    if (src->isDir && (*dest == src->path || dest->starts_with(src->path + "/"))) continue;

    const std::string base = BaseName(src->path);
    const int64_t stamp = NowMs();
    for (int attempt = 0; attempt < kMoveNameAttempts; ++attempt) {
      const std::string target = JoinPath(*dest, moveTargetName(base, attempt, stamp));
      if (attempt == 0 && exists(target)) continue;
      int err = RenameNoReplace(src->path, target);
      if (err == 0) ++moved;
      // Only a move across file systems falls back to copying: after any other failure a copy
      // could not be followed by removing the source, and the entry would end up in two places.
      if (err == EXDEV && moveAcrossFileSystems(src->path, *dest, base, stamp)) ++moved;
      if (err != EEXIST && err != ENOTEMPTY) break;
    }
  }
  return moved;
}

}  // namespace lumodesk::files
