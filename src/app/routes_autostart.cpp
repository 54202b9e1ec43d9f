#include "app/routes_autostart.h"

#include "app/bridge.h"
#include "desktop/autostart.h"

namespace lumodesk::app {

namespace {

// Read from the file each time: the user may remove the entry in the session settings, or
// another copy of the program may write it.
Json autostartState(const std::string& path) {
  Json state = Json::object();
  state["enabled"] = desktop::AutostartEnabled(path);
  state["path"] = path;
  return state;
}

}  // namespace

void RegisterAutostartRoutes(http::Server& server) {
  Route(server, "/api/autostart", [](http::Request&, const JsonBody&) -> Result<Json> {
    return autostartState(desktop::AutostartPathFromEnvironment());
  });
  Route(server, "/api/autostart/set", [](http::Request&, const JsonBody& body) -> Result<Json> {
    const std::string path = desktop::AutostartPathFromEnvironment();
    if (body.Bool("enabled")) {
      auto exe = desktop::SelfExecutable();
      if (!exe) return std::unexpected(exe.error());
      if (auto written = desktop::EnableAutostart(path, *exe); !written) {
        return std::unexpected(written.error());
      }
    } else if (auto removed = desktop::DisableAutostart(path); !removed) {
      return std::unexpected(removed.error());
    }
    return autostartState(path);
  });
}

}  // namespace lumodesk::app
