// The API routes of Wi-Fi Drop's session: state, the discovery switch, the device name, the PIN,
// the progress banner and manual peers. None of them reports an error.
#pragma once

#include "http/http.h"
#include "sync/manager/manager.h"

namespace lumodesk::app {

// Installs /api/sync/state, /api/sync/discovery, /api/sync/device-name,
// /api/sync/regenerate-pin, /api/sync/manual-peer and /api/sync/clear-progress, and besides them
// /api/sync/connect ("+ Connect" that checks the device answers; 400 with the reason in words),
// /api/sync/retry (the latest failed send again; 400 "nothing to send again") and
// /api/sync/history ({"version", "entries"}: the recent transfers, newest first, each with its
// "formattedSize"; the snapshot's historyVersion tells when to ask again). The manager must
// outlive the server.
void RegisterSyncRoutes(http::Server& server, sync::Manager& manager);

}  // namespace lumodesk::app
