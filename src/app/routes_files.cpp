/*
 * Binds the file browser's URLs to files::Service calls, after Route's request checks. Listings
 * and thumbnails read the query, and file operations read the JSON body. Listings go through
 * RouteEncoded, so their text comes straight from model::EncodeListingJson. Other answers are
 * built as Json values, and operations that only succeed or fail answer {"ok": true} or the
 * service's error. Every lambda captures the service by reference.
 */
#include "app/routes_files.h"

#include "app/bridge.h"
#include "model/records.h"

namespace lumodesk::app {
namespace {

// Only "1" asks for hidden entries; "0", "true" and absence do not.
bool wantsHidden(const http::Request& req) { return req.query.Get("hidden") == "1"; }

// Listings answer hundreds of items: written straight as text.
Result<std::string> listing(Result<model::FileListingResult> result) {
  // A failed listing becomes the route's error, which writeJSON reports with 400.
  if (!result) return std::unexpected(result.error());
  return model::EncodeListingJson(*result);
}

// Turns a Status into {"ok": true} on success, or into the route error that carries the service's
// message.
Result<Json> okOrError(Status status) {
  if (!status) return std::unexpected(status.error());
  return OkJson();
}

}  // namespace

void RegisterFileRoutes(http::Server& server, files::Service& svc) {
  Route(server, "/api/default-download-path",
        [&svc](http::Request&, const JsonBody&) -> Result<Json> {
          // The service's default path is answered as {"path": ...}, with no error case.
          return Json(nlohmann::json{{"path", svc.DefaultDownloadPath()}});
        });
  Route(server, "/api/roots", [&svc](http::Request&, const JsonBody&) -> Result<Json> {
    return model::ToJsonList(svc.GetRootDirectories());
  });
  RouteEncoded(server, "/api/recent-downloads",
               [&svc](http::Request& req, const JsonBody&) -> Result<std::string> {
                 return listing(svc.GetRecentDownloadsWithStatus(wantsHidden(req)));
               });
  RouteEncoded(
      server, "/api/dir", [&svc](http::Request& req, const JsonBody&) -> Result<std::string> {
        // Both the folder and the hidden flag come from the query string, as they do for recent
        // downloads.
        return listing(svc.GetDirectoryContentsWithStatus(req.query.Get("path"), wantsHidden(req)));
      });
  Route(server, "/api/open-privacy-settings",
        [&svc](http::Request&, const JsonBody&) -> Result<Json> {
          return okOrError(svc.OpenFolderPrivacySettings());
        });
  Route(server, "/api/thumb", [&svc](http::Request& req, const JsonBody&) -> Result<Json> {
    // The file comes from the query's path, and the answer wraps the service's string as
    // {"dataUrl": ...}.
    return Json(nlohmann::json{{"dataUrl", svc.GetThumbnailDataURL(req.query.Get("path"))}});
  });
  Route(server, "/api/open", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    return okOrError(svc.OpenFile(body.String("path")));
  });
  Route(server, "/api/reveal", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    return okOrError(svc.RevealInFileManager(body.String("path")));
  });
  Route(server, "/api/delete", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    return okOrError(svc.DeleteFile(body.String("path")));
  });
  Route(server, "/api/rename", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    // Rename takes the current path and a new name, while mkdir below takes a parent folder and a
    // name.
    return okOrError(svc.RenameFile(body.String("path"), body.String("newName")));
  });
  Route(server, "/api/mkdir", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    return okOrError(svc.CreateFolder(body.String("parentPath"), body.String("name")));
  });
  Route(server, "/api/move", [&svc](http::Request&, const JsonBody& body) -> Result<Json> {
    // Moves every path in sourcePaths into destDir and answers {"moved": ...} with the service's
    // result. A failure becomes a 400.
    auto moved = svc.MoveMultipleFiles(body.StringList("sourcePaths"), body.String("destDir"));
    if (!moved) return std::unexpected(moved.error());
    return Json(nlohmann::json{{"moved", *moved}});
  });
}

}  // namespace lumodesk::app
