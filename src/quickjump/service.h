// Quick Jump: one list of things to open with one click, made of the newest downloads and the
// links of the user's links files. Nothing is cached; every call lists the downloads and reads
// the links files again, so edits show on the next call. No state, no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/records.h"

namespace lumodesk::quickjump {

// Names a links file may have, in search order within each folder.
inline constexpr const char* kLinksFileNames[] = {
    "quickjump.links", "quickjump.link", "quickjump.url", "quickjump.txt", "links.txt", "urls.txt"};
// At most this many recent downloads become items.
inline constexpr size_t kMaxFileItems = 20;
// Links files are small and hand-edited; a candidate longer than this is some other file of that
// name and is passed over.
inline constexpr size_t kMaxLinksFileBytes = 1 << 20;

// Where the service gets its inputs; the App wires the file browser service's, tests their own.
struct Sources {
  std::function<std::string()> downloadDir;
  // The recent downloads, newest first; empty when the listing failed.
  std::function<std::vector<model::FileItem>()> recentDownloads;
  // The user's home folder; empty when unknown.
  std::function<std::string()> homeDir;
  // Milliseconds since the Unix epoch.
  std::function<int64_t()> nowMs;
};

class Service {
 public:
  explicit Service(Sources sources);

  // The newest recent downloads (at most kMaxFileItems) and every link, newest first. When no
  // links file yields a link, the default links file is written to the download directory
  // (only if no file of that name is there) and its links are used. Never fails.
  std::vector<model::QuickJumpItem> GetItems() const;

 private:
  std::vector<model::QuickJumpItem> loadBookmarks() const;

  Sources sources_;
};

}  // namespace lumodesk::quickjump
