// Starting at login: the state of the autostart entry and the switch that writes or removes it.
#pragma once

#include "http/http.h"

namespace lumodesk::app {

// /api/autostart answers {"enabled", "path"} as the file stands; /api/autostart/set with
// {"enabled": bool} writes or removes the entry and answers the same, or 400 with the reason.
void RegisterAutostartRoutes(http::Server& server);

}  // namespace lumodesk::app
