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

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The attempt-th name for a moved entry: its own name, then stem_<ms>ext, then stem_<ms>_<n>ext.
std::string moveTargetName(const std::string& base, int attempt, int64_t stampMs) {
  if (attempt == 0) return base;
  std::string_view ext = PathExt(base);
  std::string_view stem = std::string_view(base).substr(0, base.size() - ext.size());
  if (attempt == 1) return fmt::format("{}_{}{}", stem, stampMs, ext);
  return fmt::format("{}_{}_{}{}", stem, stampMs, attempt, ext);
}

enum class MoveOutcome { kMoved, kNameTaken, kFailed };

// Moves one entry to exactly this target, never replacing anything there.
MoveOutcome moveEntry(const std::string& src, const std::string& target, bool srcIsDir) {
  int err = RenameNoReplace(src, target);
  if (err == 0) return MoveOutcome::kMoved;
  if (err == EEXIST || err == ENOTEMPTY) return MoveOutcome::kNameTaken;
  // Only a move across file systems falls back to copying: after any other failure a copy could
  // not be followed by removing the source, and the entry would end up in two places.
  if (err != EXDEV) return MoveOutcome::kFailed;
  struct stat own;
  if (lstat(src.c_str(), &own) != 0) return MoveOutcome::kFailed;
  bool taken = false;
  Status copied;
  if (S_ISLNK(own.st_mode)) {
    copied = CopyLink(src, target, &taken);
  } else if (srcIsDir) {
    copied = CopyTree(src, target, &taken);
  } else {
    copied = CopyRegularFile(src, target, &taken);
  }
  if (!copied) return taken ? MoveOutcome::kNameTaken : MoveOutcome::kFailed;
  Status removed = S_ISDIR(own.st_mode) ? RemoveTree(src) : RemoveEntry(src);
  return removed ? MoveOutcome::kMoved : MoveOutcome::kFailed;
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
  auto st = statPath(path);
  if (!st) return std::unexpected(st.error());
  const bool isDir = S_ISDIR(st->st_mode);
  if (model::IsProtectedFromDeletion(path, isDir)) return Fail(kErrProtectedDelete);
  // A trailing slash would make the system resolve a link to a folder into the folder itself,
  // and "." or ".." name a folder through another one: neither may reach a link's target.
  std::string entry = path;
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  const std::string base = BaseName(entry);
  if (base == "." || base == "..") return SysFail("unlinkat", path, EINVAL);
  struct stat own;
  if (lstat(entry.c_str(), &own) != 0) return SysFail("lstat", path, errno);
  // A link to a folder goes as a link: nothing inside its target is touched.
  if (S_ISDIR(own.st_mode)) return RemoveTree(entry);
  return RemoveEntry(entry);
}

Status Service::RenameFile(const std::string& path, const std::string& newName) const {
  const std::string name(TrimSpace(newName));
  if (!model::IsValidSingleEntryName(name)) return Fail(kErrInvalidFileName);
  auto st = statPath(path);
  if (!st) return std::unexpected(st.error());
  if (model::IsProtectedFromDeletion(path, S_ISDIR(st->st_mode))) return Fail(kErrProtectedRename);
  const std::string target = JoinPath(DirName(path), name);
  if (exists(target)) return Fail(kErrNameTaken);
  int err = RenameNoReplace(path, target);
  if (err == EEXIST || err == ENOTEMPTY) return Fail(kErrNameTaken);
  if (err != 0) return Fail(fmt::format("rename {} {}: {}", path, target, ErrnoText(err)));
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
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) continue;
    const bool isDir = S_ISDIR(st.st_mode);
    if (model::IsProtectedFromDeletion(source, isDir)) continue;
    auto src = AbsPath(source);
    if (!src) continue;
    if (DirName(*src) == *dest) continue;                                     // already there
    if (isDir && (*dest == *src || dest->starts_with(*src + "/"))) continue;  // into itself

    const std::string base = BaseName(*src);
    const int64_t stamp = NowMs();
    for (int attempt = 0; attempt < kMoveNameAttempts; ++attempt) {
      const std::string target = JoinPath(*dest, moveTargetName(base, attempt, stamp));
      if (attempt == 0 && exists(target)) continue;
      MoveOutcome outcome = moveEntry(*src, target, isDir);
      if (outcome == MoveOutcome::kMoved) ++moved;
      if (outcome != MoveOutcome::kNameTaken) break;
    }
  }
  return moved;
}

}  // namespace lumodesk::files
