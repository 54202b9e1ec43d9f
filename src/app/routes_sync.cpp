#include "app/routes_sync.h"

#include <climits>

#include "app/bridge.h"
#include "model/file_item.h"
#include "model/records.h"

namespace lumodesk::app {

namespace {
// A port that does not fit an int is no port; the manager then uses 8922.
int portMember(const JsonBody& body) {
  int64_t port = body.Int("port");
  return port > 0 && port <= INT_MAX ? static_cast<int>(port) : 0;
}

// The Web Drop list; each answers with the snapshot after the change.
void RegisterWebDropRoutes(http::Server& server, sync::Manager& m) {
  Route(server, "/api/sync/webdrop/add",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.ShareFileViaWebDrop(body.String("path"));
          return model::ToJson(m.Snapshot());
        });
  Route(server, "/api/sync/webdrop/remove",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.RemoveSharedFile(body.String("path"));
          return model::ToJson(m.Snapshot());
        });
  Route(server, "/api/sync/webdrop/clear", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    m.ClearSharedFiles();
    return model::ToJson(m.Snapshot());
  });
}

// A data URL, or the encoder's error.
Result<Json> dataUrlAnswer(Result<std::string> url) {
  if (!url) return std::unexpected(url.error());
  return Json(nlohmann::json{{"dataUrl", *url}});
}

// The hotspot and the QR codes. A failed hotspot start is no error of the route: the state it
// answers with carries the reason.
void RegisterHotspotRoutes(http::Server& server, sync::Manager& m) {
  Route(server, "/api/sync/hotspot/start",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          return model::ToJson(m.StartHotspot(body.String("ssid"), body.String("password")));
        });
  Route(server, "/api/sync/hotspot/credentials",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          return model::ToJson(
              m.UpdateHotspotCredentials(body.String("ssid"), body.String("password")));
        });
  Route(server, "/api/sync/hotspot/stop", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    m.StopHotspot();
    return model::ToJson(m.Snapshot());
  });
  Route(server, "/api/sync/hotspot/settings",
        [&m](http::Request&, const JsonBody&) -> Result<Json> {
          if (auto opened = m.OpenHotspotSettings(); !opened) {
            return std::unexpected(opened.error());
          }
          return OkJson();
        });
  Route(server, "/api/sync/hotspot/qr", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    return dataUrlAnswer(m.GetHotspotJoinQR());
  });
  Route(server, "/api/sync/qr", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    return dataUrlAnswer(m.GetWebDropQR());
  });
  Route(server, "/api/sync/qr-input", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    return Json(nlohmann::json{{"notice", m.HandleScannedQR(body.String("raw"))}});
  });
}

// The recent transfers with the version the snapshot shows, and each size as the page prints it.
Json historyAnswer(const sync::Manager::HistoryView& view) {
  Json entries = Json::array();
  for (const auto& r : view.entries) {
    Json j = sync::ToJson(r);
    j["formattedSize"] = model::FormatFileSize(r.size);
    entries.push_back(std::move(j));
  }
  Json answer = Json::object();
  answer["version"] = view.version;
  answer["entries"] = std::move(entries);
  return answer;
}

}  // namespace

void RegisterSyncRoutes(http::Server& server, sync::Manager& m) {
  Route(server, "/api/sync/state", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    return model::ToJson(m.Snapshot());
  });
  Route(server, "/api/sync/discovery", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    if (body.Bool("enabled")) {
      m.StartDiscovery();
    } else {
      m.StopDiscovery();
    }
    return model::ToJson(m.Snapshot());
  });
  Route(server, "/api/sync/device-name",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.UpdateDeviceName(body.String("name"));
          return model::ToJson(m.Snapshot());
        });
  Route(server, "/api/sync/regenerate-pin", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    return Json(nlohmann::json{{"pin", m.RegeneratePin()}});
  });
  Route(server, "/api/sync/manual-peer",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.AddManualPeer(body.String("host"), portMember(body));
          return model::ToJson(m.Snapshot());
        });
  // "+ Connect": added only once a device answers there; the refusal in words the user reads.
  Route(server, "/api/sync/connect", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    auto notice = m.ConnectPeer(body.String("host"), portMember(body));
    if (!notice) return std::unexpected(notice.error());
    return Json(nlohmann::json{{"notice", *notice}});
  });
  // Sends again what the latest send did not deliver (the snapshot's canRetrySend).
  Route(server, "/api/sync/retry", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    if (auto started = m.RetrySend(); !started) return std::unexpected(started.error());
    return OkJson();
  });
  // Sending: the answer comes before any file goes.
  Route(server, "/api/sync/send", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    std::vector<std::string> peerIds = body.StringList("peerIds");
    if (peerIds.empty()) peerIds.push_back(body.String("peerId"));
    auto started = m.SendFilesToPeersWithOptions(peerIds, body.StringList("filePaths"),
                                                 body.Bool("deleteSource"));
    if (!started) return std::unexpected(started.error());
    return OkJson();
  });
  Route(server, "/api/sync/accept", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    auto answered = m.AcceptIncomingTransfer(body.String("requestId"), body.Bool("trustDevice"));
    if (!answered) return std::unexpected(answered.error());
    return OkJson();
  });
  Route(server, "/api/sync/decline", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    auto answered = m.DeclineIncomingTransfer(body.String("requestId"));
    if (!answered) return std::unexpected(answered.error());
    return OkJson();
  });
  // Ends what a sender listed in the snapshot's maySend may do without asking (Forget, Stop).
  Route(server, "/api/sync/stop-sender",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.StopSender(body.String("id"));
          return OkJson();
        });
  Route(server, "/api/sync/history", [&m](http::Request&, const JsonBody&) -> Result<Json> {
    return historyAnswer(m.History());
  });
  RegisterWebDropRoutes(server, m);
  RegisterHotspotRoutes(server, m);
  Route(server, "/api/sync/cancel", [&m](http::Request&, const JsonBody& body) -> Result<Json> {
    auto cancelled = m.CancelTransfer(body.String("direction"), body.String("transferId"));
    if (!cancelled) return std::unexpected(cancelled.error());
    return OkJson();
  });
  Route(server, "/api/sync/clear-progress",
        [&m](http::Request&, const JsonBody& body) -> Result<Json> {
          m.ClearTransferProgress(body.String("direction"));
          return OkJson();
        });
}

}  // namespace lumodesk::app
