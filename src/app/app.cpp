/*
 * Builds the application's identity record, the inputs Quick Jump takes from the file browser, and
 * the notifier's button actions, and starts and stops the Wi-Fi Drop session with its
 * notifications. It also opens the UI window in a browser.
 */
#include "app/app.h"

#include "core/log.h"
#include "core/process.h"

namespace lumodesk::app {

model::AppInfo GetAppInfo() {
  return {kProductName, kVersion, kBuildNumber, kBuildDate, kWebsiteUrl};
}

// Every lambda captures filesSvc by reference, so the service must outlive the returned Sources;
// App declares filesSvc before quickjumpSvc for this. nowMs is left empty.
quickjump::Sources quickJumpSources(files::Service& filesSvc) {
  return {
      .downloadDir = [&filesSvc] { return filesSvc.DefaultDownloadPath(); },
      .recentDownloads =
          [&filesSvc] {
            auto listing = filesSvc.GetRecentDownloadsWithStatus(false);
            return listing ? std::move(listing->items) : std::vector<model::FileItem>();
          },
      // The file browser stands in "." for a home folder it could not determine; Quick Jump then
      // searches the download folder only.
      .homeDir =
          [&filesSvc] {
            const std::string& home = filesSvc.UserHome();
            return home == "." ? std::string() : home;
          },
      .nowMs = {},
  };
}

desktop::NotifierActions App::notifierActions() {
  return {
      // A request that ended meanwhile has left the notification already; nothing to tell.
      .accept = [this](const std::string& id) { (void)syncMgr.AcceptIncomingTransfer(id, false); },
      .decline = [this](const std::string& id) { (void)syncMgr.DeclineIncomingTransfer(id); },
      .reveal = [this](const std::string& path) { (void)filesSvc.RevealInFileManager(path); },
  };
}

// The state listener is set only when onSyncEmit is set. Held requests, ended requests and
// received files are forwarded to the notifier before Start.
void App::startup() {
  if (onSyncEmit) {
    syncMgr.SetStateListener([this](const model::SyncSnapshot& s) { onSyncEmit(s); });
  }
  syncMgr.SetTransferEvents({
      .onRequestHeld =
          [this](const model::IncomingTransferRequest& r) {
            notifier.ShowRequest(
                {r.id, r.senderName, r.fileName, r.formattedSize, r.verificationPin});
          },
      .onRequestEnded = [this](const std::string& id) { notifier.EndRequest(id); },
      .onFileReceived =
          [this](const model::FileItem& file, const std::string& sender) {
            notifier.ShowReceived({file.name, sender, file.path});
          },
  });
  if (auto started = syncMgr.Start(); !started) {
    Logf("[Lumodesk] Warning: unable to start Wi-Fi Drop server on port {}: {}",
         sync::kDefaultPeerPort, started.error().message);
  }
}

void App::shutdown() {
  // The notifier stops before the sync manager, so events raised during its shutdown have no
  // notifier left to show them.
  notifier.Stop();
  syncMgr.Shutdown();
}

void openAppWindow(const std::string& url) {
  static const char* kBrowsers[] = {"google-chrome", "chromium", "chromium-browser",
                                    "microsoft-edge", "brave-browser"};
  // Browsers are tried in list order. One missing from PATH, or one that fails to start, passes to
  // the next. Only when all fail does the URL go to the default opener.
  for (const char* browser : kBrowsers) {
    if (!LookPath(browser)) continue;
    if (StartDetached({browser, "--app=" + url, "--window-size=1040,740"})) return;
  }
  (void)OpenWithDefaultBrowser(url);
}

}  // namespace lumodesk::app
