// Wiring of Quick Jump to the file browser service.
#include "files/service.h"
#include "quickjump/service.h"

namespace lumodesk::quickjump {

Service::Service(files::Service& filesSvc)
    : Service(Sources{
          .downloadDir = [&filesSvc] { return filesSvc.DefaultDownloadPath(); },
          .recentDownloads =
              [&filesSvc] {
                auto listing = filesSvc.GetRecentDownloadsWithStatus(false);
                return listing ? std::move(listing->items) : std::vector<model::FileItem>();
              },
          // The file browser stands in "." for a home folder it could not determine; Quick
          // Jump then searches the download directory only.
          .homeDir =
              [&filesSvc] {
                const std::string& home = filesSvc.UserHome();
                return home == "." ? std::string() : home;
              },
          .nowMs = {},
      }) {}

}  // namespace lumodesk::quickjump
