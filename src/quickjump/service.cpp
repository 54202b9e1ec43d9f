#include "quickjump/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/dirs.h"
#include "core/file_write.h"
#include "core/path.h"
#include "core/read_file.h"
#include "core/text.h"
#include "quickjump/links.h"

namespace lumodesk::quickjump {
namespace {

// Creates the default links file unless a file of that name exists; failures are not reported,
// the default links are used either way.
void writeDefaultLinksFile(const std::string& dir) {
  (void)MakeDirAll(dir, 0755);
  // Created exclusively: of two requests racing here, the first writes the file and the other
  // leaves it be. A failed write removes the file again: a cut-off file would never be rewritten
  // and would show only its first links from then on.
  (void)CreateNewFile(JoinPath(dir, kLinksFileNames[0]), kDefaultLinksText, 0644);
}

model::QuickJumpItem fileItemEntry(const model::FileItem& file) {
  model::QuickJumpItem item;
  item.id = file.id;
  item.type = "file";
  item.title = file.name;
  item.subtitle =
      file.source.displayName == "Downloads" ? file.formattedSize : file.source.displayName;
  item.timestamp = file.lastModified;
  item.fileItem = file;
  return item;
}

}  // namespace

Service::Service(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.nowMs) sources_.nowMs = NowMs;
  if (!sources_.homeDir) sources_.homeDir = [] { return std::string(); };
  if (!sources_.recentDownloads)
    sources_.recentDownloads = [] { return std::vector<model::FileItem>(); };
}

std::vector<model::QuickJumpItem> Service::GetItems() const {
  std::vector<model::QuickJumpItem> items;
  std::vector<model::FileItem> recent = sources_.recentDownloads();
  if (recent.size() > kMaxFileItems) recent.resize(kMaxFileItems);
  for (const auto& file : recent) items.push_back(fileItemEntry(file));
  for (auto& link : loadBookmarks()) items.push_back(std::move(link));
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  return items;
}

std::vector<model::QuickJumpItem> Service::loadBookmarks() const {
  std::string downloads = sources_.downloadDir();
  std::vector<std::string> folders = {downloads};
  std::string home = sources_.homeDir();
  if (!home.empty()) {
    folders.push_back(home);
    folders.push_back(JoinPath(home, "Documents"));
  }

  std::vector<model::QuickJumpItem> links;
  std::set<std::string> takenUrls;  // lower-cased
  auto take = [&](std::vector<model::QuickJumpItem> parsed) {
    for (auto& link : parsed) {
      if (takenUrls.insert(ToLowerAscii(link.url)).second) links.push_back(std::move(link));
    }
  };

  bool found = false;
  std::set<std::string> searched;
  for (const auto& folder : folders) {
    auto abs = AbsPath(folder);
    std::string dir = abs ? *abs : folder;
    if (!searched.insert(dir).second) continue;
    for (const char* name : kLinksFileNames) {
      auto file = ReadWholeFile(JoinPath(dir, name), kMaxLinksFileBytes);
      if (!file) continue;
      auto parsed = parseLinksText(file->text, file->modifiedMs);
      if (parsed.empty()) continue;
      found = true;
      take(std::move(parsed));
    }
  }
  if (!found) {
    writeDefaultLinksFile(downloads);
    take(parseLinksText(kDefaultLinksText, sources_.nowMs()));
  }
  return links;
}

}  // namespace lumodesk::quickjump
