// The walk behind the recent-downloads view: every entry up to two folder levels below an open
// Downloads folder, with the hidden rule applied. The walk is one status lookup per entry and
// little else, so a few threads share it: folders and runs of entries are handed out from one
// queue, and each thread keeps what it finds until all are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/dir_reader.h"

namespace lumodesk::files {

// One entry found by the walk, before it becomes a FileItem.
struct RecentEntry {
  std::string relPath;  // relative to the Downloads folder
  size_t nameOffset;    // where the entry's own name starts in relPath
  int64_t size;         // 0 for folders
  int64_t mtimeMs;      // the entry's own time; for a link, the link's
  bool isDir;           // a folder, or a link to one
};

struct RecentWalkOptions {
  bool includeHidden = false;
  unsigned workers = 1;  // threads reading at once, the calling one included; 0 counts as 1
  // Called with a folder's path relative to Downloads ("" for Downloads itself) after its
  // entries were read and before any of them is looked at, on whichever thread read them. Lets
  // a test change the tree in the middle of a walk.
  std::function<void(std::string_view relFolder)> afterRead;
};

// Walks below the open folder rootFd (which stays the caller's), starting from its entries
// topEntries as already read. Folders are listed only from the top level, real folders entered
// at the top level and one below, links never entered. A folder below the top that cannot be
// opened or read contributes the entries read of it, if any; an entry whose status cannot be
// read is left out. The result is in no particular order; NewerFirst orders it.
std::vector<RecentEntry> WalkRecentDownloads(int rootFd, std::vector<DirEntry> topEntries,
                                             const RecentWalkOptions& options);

// Newest first; equal times by relative path in byte order, so that the order of the answer
// never depends on the order the walk found the entries in.
bool NewerFirst(const RecentEntry& a, const RecentEntry& b);

// How many threads the listing walks with on this machine.
unsigned RecentWalkWorkers();

}  // namespace lumodesk::files
