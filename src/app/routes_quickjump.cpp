/*
 * Serves Quick Jump's items as a JSON list at /api/quickjump, from a service that must outlive the
 * server.
 */
#include "app/routes_quickjump.h"

#include "app/bridge.h"
#include "model/records.h"

namespace lumodesk::app {

void RegisterQuickJumpRoutes(http::Server& server, quickjump::Service& svc) {
  Route(server, "/api/quickjump", [&svc](http::Request&, const JsonBody&) -> Result<Json> {
    return model::ToJsonList(svc.GetItems());
  });
}

}  // namespace lumodesk::app
