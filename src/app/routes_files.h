// The file browser's API routes: listings, file operations and previews.
#pragma once

#include "files/service.h"
#include "http/http.h"

namespace lumodesk::app {

// Installs /api/default-download-path, /api/roots, /api/recent-downloads, /api/dir,
// /api/open-privacy-settings, /api/thumb, /api/open, /api/reveal, /api/delete, /api/rename,
// /api/mkdir and /api/move. The service must outlive the server.
void RegisterFileRoutes(http::Server& server, files::Service& service);

}  // namespace lumodesk::app
