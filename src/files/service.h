// The file browser service: the one object through which the UI reads and changes the user's
// folders. Listings (roots, recent downloads, one folder), file operations (open, reveal,
// delete, rename, create folder, move) and image previews with their cache.
//
// Thread safety: every operation may run concurrently with every other. Listings and file
// operations keep no state; the preview cache is guarded by thumbMu_, which is held only for
// index lookups and list changes, never while a file is read, decoded or encoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "files/memory_budget.h"
#include "model/records.h"

namespace lumodesk::files {

// Fixed texts of refused operations, shown to the user as they are.
inline constexpr const char* kErrProtectedDelete =
    "protected system or application file cannot be deleted";
inline constexpr const char* kErrInvalidFileName = "invalid file name";
inline constexpr const char* kErrProtectedRename = "protected file cannot be renamed";
inline constexpr const char* kErrNameTaken = "a file or folder with that name already exists";
inline constexpr const char* kErrInvalidFolderName = "invalid folder name";
inline constexpr const char* kErrFolderExists = "folder already exists";

// The recent-downloads view returns at most this many entries, the newest.
inline constexpr size_t kRecentDownloadsLimit = 500;
// Preview cache capacity, in entries.
inline constexpr size_t kThumbCacheCapacity = 120;
// Memory for decoding previews. One image may use 256 MiB: enough for a progressive 4:2:0 JPEG
// of 85 megapixels (3 bytes of coefficients a pixel) or an interlaced PNG of 60, more than any
// camera makes; above it there is no preview. Previews decoding at once share 512 MiB, so two of
// the largest run side by side while hundreds of ordinary ones (a few MiB each) never wait.
inline constexpr int64_t kThumbDecodeBytes = int64_t{256} << 20;
inline constexpr int64_t kThumbBudgetBytes = int64_t{512} << 20;

class Service {
 public:
  // The home folder comes from HOME; "." when it is unset or empty.
  Service();
  // A service over an explicit home folder ("." when empty).
  explicit Service(std::string userHome);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // --- Listings ---

  // The home folder joined with "Downloads"; fixed for the service's life.
  const std::string& DefaultDownloadPath() const { return downloadsDir_; }
  const std::string& UserHome() const { return userHome_; }

  // Nothing to open on this platform; always succeeds.
  Status OpenFolderPrivacySettings() const { return {}; }

  // Downloads, Documents, Desktop, Home and "/" as folder items named by their labels, leaving
  // out those that do not exist or are not folders.
  std::vector<model::FileItem> GetRootDirectories() const;

  // The newest entries up to two folder levels below Downloads (folders only from its first
  // level), newest first, at most kRecentDownloadsLimit. A missing Downloads folder is an empty
  // listing; an unreadable one an empty listing with an access issue. Other failures at the top
  // are errors; failures below it only drop the entries concerned.
  Result<model::FileListingResult> GetRecentDownloadsWithStatus(bool includeHidden) const;

  // The entries of one folder: folders first, then newest first. A permission failure is an
  // access issue; any other failure to read the folder is the error.
  Result<model::FileListingResult> GetDirectoryContentsWithStatus(const std::string& path,
                                                                  bool includeHidden) const;

  // --- File operations (refusals carry the kErr* texts; other errors the system's) ---

  // Starts the desktop opener ("xdg-open") on the path without waiting for it.
  Status OpenFile(const std::string& path) const;
  // Starts the desktop opener on the folder of the path (the path itself when a folder).
  Status RevealInFileManager(const std::string& path) const;
  // Removes a file, or a folder with everything in it. A link to a folder removes the link only.
  Status DeleteFile(const std::string& path) const;
  // Renames within the same folder; never replaces an existing entry, even one created
  // concurrently.
  Status RenameFile(const std::string& path, const std::string& newName) const;
  // Creates a folder (and missing parents) with mode 0755.
  Status CreateFolder(const std::string& parentPath, const std::string& name) const;
  // Moves entries into a folder (created when missing) and returns how many moved. Protected,
  // missing and impossible entries are skipped silently. A name taken in the destination gets a
  // time-stamped name instead; nothing existing is ever replaced. Across file systems the entry
  // is copied and then removed.
  Result<int64_t> MoveMultipleFiles(const std::vector<std::string>& sourcePaths,
                                    const std::string& destDir) const;

  // --- Previews ---

  // A "data:image/jpeg;base64," URL of a preview whose longer side is at most 360 pixels, or ""
  // when the file is not an image that can be previewed. Results are cached by path and
  // modification time, empty ones included.
  std::string GetThumbnailDataURL(const std::string& path);

  // How many previews were made rather than taken from the cache; for tests and diagnostics.
  uint64_t ThumbnailsGenerated() const { return thumbsGenerated_.load(); }

 private:
  struct thumbEntry {
    std::string key;
    std::string value;
  };

  std::string userHome_;
  std::string downloadsDir_;
  std::mutex thumbMu_;               // guards thumbList_ and thumbIndex_
  std::list<thumbEntry> thumbList_;  // most recently used first
  std::unordered_map<std::string, std::list<thumbEntry>::iterator> thumbIndex_;
  std::atomic<uint64_t> thumbsGenerated_{0};
  MemoryBudget thumbBudget_{kThumbBudgetBytes, kThumbDecodeBytes};  // shared by all decodes
};

// The access issue shown in place of a folder's entries when it cannot be read.
model::FolderAccessIssue buildAccessIssue(std::string_view path);

// Whether a failure is a lack of permission (EPERM or EACCES).
bool isPermissionError(int err);

// Copies a regular file's bytes to a new file that must not exist yet, with the source's
// permission bits. A failed copy removes the partial destination.
Status copyFile(const std::string& src, const std::string& dst);

// The preview data URL of a file without the cache; "" when there is none. Decoding takes its
// memory from the budget.
std::string generateThumbnailDataURL(const std::string& path, MemoryBudget& budget);

}  // namespace lumodesk::files
