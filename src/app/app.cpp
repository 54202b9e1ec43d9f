#include "app/app.h"

#include "core/log.h"
#include "core/process.h"

namespace lumodesk::app {

model::AppInfo GetAppInfo() {
  return {kProductName, kVersion, kBuildNumber, kBuildDate, kWebsiteUrl};
}

void App::startup() {}

void App::shutdown() {}

void openAppWindow(const std::string& url) {
  static const char* kBrowsers[] = {"google-chrome", "chromium", "chromium-browser",
                                    "microsoft-edge", "brave-browser"};
  for (const char* browser : kBrowsers) {
    if (!LookPath(browser)) continue;
    if (StartDetached({browser, "--app=" + url, "--window-size=1040,740"})) return;
  }
  (void)OpenWithDefaultBrowser(url);
}

}  // namespace lumodesk::app
