// The API route of Quick Jump.
#pragma once

#include "http/http.h"
#include "quickjump/service.h"

namespace lumodesk::app {

// Installs /api/quickjump. The service must outlive the server.
void RegisterQuickJumpRoutes(http::Server& server, quickjump::Service& service);

}  // namespace lumodesk::app
