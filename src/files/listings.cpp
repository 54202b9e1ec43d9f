// Root folders, the recent-downloads view and folder listings.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/fd.h"
#include "core/path.h"
#include "files/dir_reader.h"
#include "files/recent_walk.h"
#include "files/service.h"
#include "model/file_item.h"
#include "model/safety.h"

namespace lumodesk::files {
namespace {

using model::FileItem;
using model::FileListingResult;

std::string homeFromEnvironment() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

// The items of the newest entries, in their order. Only these become items: each costs a
// status lookup of its own and several texts, so the walk's threads share them too.
std::vector<FileItem> buildRecentItems(const std::string& root,
                                       const std::vector<RecentEntry>& newest, unsigned workers) {
  std::vector<FileItem> items(newest.size());
  // A thread for fewer items than this costs more than it saves.
  constexpr size_t kItemsPerThread = 64;
  const size_t threads = std::clamp<size_t>(newest.size() / kItemsPerThread, 1, workers);
  size_t started = 1;
  std::vector<std::exception_ptr> failures(threads);
  auto build = [&](size_t first, size_t step) {
    try {
      for (size_t i = first; i < newest.size(); i += step) {
        const RecentEntry& e = newest[i];
        std::string path = root == "/" ? "/" + e.relPath : root + "/" + e.relPath;
        items[i] = model::BuildFileItem(path, std::string_view(e.relPath).substr(e.nameOffset),
                                        e.size, e.mtimeMs, e.isDir);
      }
    } catch (...) {
      failures[first] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    try {
      for (; started < threads; ++started) helpers.emplace_back(build, started, threads);
    } catch (const std::system_error&) {
      // No more threads to be had: this one builds the items of those that did not start.
    }
    for (size_t t = started; t < threads; ++t) build(t, threads);
    build(0, threads);
  }  // the helpers are joined here
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return items;
}

}  // namespace

Service::Service() : Service(homeFromEnvironment()) {}

Service::Service(std::string userHome)
    : userHome_(userHome.empty() ? std::string(".") : std::move(userHome)),
      downloadsDir_(JoinPath(userHome_, "Downloads")) {}

bool isPermissionError(int err) { return err == EPERM || err == EACCES; }

model::FolderAccessIssue buildAccessIssue(std::string_view path) {
  std::string name = BaseName(path);
  if (name.empty() || name == "." || name == "/") name = std::string(path);
  model::FolderAccessIssue issue;
  issue.path = std::string(path);
  issue.title = fmt::format("Permission Denied for {}", name);
  issue.guidance = fmt::format(
      "Lumodesk does not have permission to read {}. Update folder permissions and click Refresh.",
      path);
  issue.canOpenPrivacySettings = false;
  return issue;
}

std::vector<FileItem> Service::GetRootDirectories() const {
  const std::pair<std::string, const char*> roots[] = {
      {downloadsDir_, "Downloads"},
      {JoinPath(userHome_, "Documents"), "Documents"},
      {JoinPath(userHome_, "Desktop"), "Desktop"},
      {userHome_, "Home"},
      {"/", "Root (/)"},
  };
  std::vector<FileItem> items;
  for (const auto& [path, label] : roots) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    items.push_back(model::BuildFileItem(path, label, 0, MtimeMs(st), true));
  }
  return items;
}

Result<FileListingResult> Service::GetRecentDownloadsWithStatus(bool includeHidden) const {
  FileListingResult result;
  struct stat st;
  if (::stat(downloadsDir_.c_str(), &st) != 0) {
    int err = errno;
    if (isPermissionError(err)) {
      result.accessIssue = buildAccessIssue(downloadsDir_);
      return result;
    }
    if (err == ENOENT) return result;
    return SysFail("stat", downloadsDir_, err);
  }
  if (!S_ISDIR(st.st_mode)) return result;

  // The walk starts inside Downloads even when Downloads itself is a link to a folder.
  const std::string root = CleanPath(downloadsDir_);
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (isPermissionError(err)) {
      result.accessIssue = buildAccessIssue(downloadsDir_);
      return result;
    }
    return SysFail("open", downloadsDir_, err);
  }
  // Reading the entries once tells an unreadable folder (searchable or not) from an empty one.
  std::vector<DirEntry> probe;
  if (int err = ReadDirEntries(fd.get(), probe); err != 0) {
    if (isPermissionError(err)) {
      result.accessIssue = buildAccessIssue(downloadsDir_);
      return result;
    }
    return SysFail("readdirent", downloadsDir_, err);
  }

  // The probe's entries are the walk's first level: Downloads is read once.
  RecentWalkOptions options;
  options.includeHidden = includeHidden;
  options.workers = RecentWalkWorkers();
  std::vector<RecentEntry> found = WalkRecentDownloads(fd.get(), std::move(probe), options);
  fd.reset();

  const size_t keep = std::min(found.size(), kRecentDownloadsLimit);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                    NewerFirst);
  found.resize(keep);
  result.items = buildRecentItems(root, found, options.workers);
  return result;
}

Result<FileListingResult> Service::GetDirectoryContentsWithStatus(const std::string& path,
                                                                  bool includeHidden) const {
  FileListingResult result;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (isPermissionError(err)) {
      result.accessIssue = buildAccessIssue(path);
      return result;
    }
    return SysFail("open", path, err);
  }
  std::vector<DirEntry> entries;
  if (int err = ReadDirEntries(fd.get(), entries); err != 0) {
    if (isPermissionError(err)) {
      result.accessIssue = buildAccessIssue(path);
      return result;
    }
    return SysFail("readdirent", path, err);
  }

  for (const DirEntry& e : entries) {
    const char* name = e.name.c_str();
    struct stat st;
    bool haveStat = false;
    bool isDir = e.type == DT_DIR;
    if (e.type == DT_LNK || e.type == DT_UNKNOWN) {
      // A link is shown as what it points to; a dangling one as itself, a file.
      if (fstatat(fd.get(), name, &st, 0) == 0) {
        haveStat = true;
        isDir = S_ISDIR(st.st_mode);
      }
    }
    if (!includeHidden && model::ShouldHideFromListing(e.name, isDir)) continue;
    if (!haveStat && fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    result.items.push_back(model::BuildFileItem(JoinPath(path, e.name), e.name,
                                                isDir ? 0 : st.st_size, MtimeMs(st), isDir));
  }
  fd.reset();

  std::sort(result.items.begin(), result.items.end(), [](const FileItem& a, const FileItem& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    if (a.lastModified != b.lastModified) return a.lastModified > b.lastModified;
    return a.name < b.name;
  });
  return result;
}

}  // namespace lumodesk::files
