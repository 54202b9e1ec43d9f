// The application object: owns the services for the whole run. It holds no lock; each service
// guards its own state.
#pragma once

#include <functional>
#include <string>

#include "files/service.h"
#include "model/records.h"
#include "notes/service.h"
#include "quickjump/service.h"

namespace lumodesk::app {

// Program-wide identity served at /api/app-info.
inline constexpr const char* kVersion = "1.0.8";
inline constexpr const char* kBuildNumber = "9";
inline constexpr const char* kBuildDate = "2026-12-06";
inline constexpr const char* kProductName = "Lumodesk";
inline constexpr const char* kWebsiteUrl = "https://lumodesk.app";
inline constexpr int kPeerPort = 8922;

model::AppInfo GetAppInfo();

// Quick Jump's inputs from the file browser service: its download folder, its recent downloads
// without hidden entries, and its home folder.
quickjump::Sources quickJumpSources(files::Service& filesSvc);

struct App {
  // Services are added here as members, constructed in NewApp's order.
  files::Service filesSvc;  // home folder from HOME
  notes::Service notesSvc{[this] { return filesSvc.DefaultDownloadPath(); }};
  quickjump::Service quickjumpSvc{quickJumpSources(filesSvc)};

  // Starts the Wi-Fi Drop session; a failure is logged and leaves the UI running.
  void startup();
  // Stops discovery, then the peer server.
  void shutdown();
};

// Opens the UI in the first Chromium-family browser found as an app window, else hands the URL
// to the default opener. Never waits for a browser.
void openAppWindow(const std::string& url);

// The whole life of the process; returns its exit status.
int Main(int argc, char** argv);

}  // namespace lumodesk::app
