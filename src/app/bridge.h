// The UI's JSON API: conventions shared by every route. Each module registers its routes from
// its own routes_*.cpp through Route(), which applies the request checks and writes the answer
// with writeJSON.
#pragma once

#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "http/http.h"

namespace lumodesk::app {

struct App;

// Largest JSON request body the API reads.
inline constexpr size_t kMaxApiBodyBytes = 8 << 20;

// Writes {"error": message} with 400 for an error, else the value with 200; the body is one
// JSON text and a newline, with the API's escaping. A failed write is ignored.
void writeJSON(http::ResponseWriter& w, const Result<Json>& result);

// Reads the request body (up to kMaxApiBodyBytes) and decodes it leniently: an unreadable,
// empty or malformed body gives an object with no members (see JsonBody::ok()).
JsonBody ReadJsonBody(http::Request& req);

// The operation behind one route: its value, or the error to report.
using ApiHandler = std::function<Result<Json>(http::Request&)>;

// Installs an API route. Requests that may come from another site (a foreign Host, Origin or
// Sec-Fetch-Site) are refused with 403 before the handler runs.
void Route(http::Server& server, std::string path, ApiHandler handler);

// Shorthand for the {"ok": true} answer.
Json OkJson();

// Installs every API route of the program and the embedded UI files.
void registerHTTPBridge(http::Server& server, App& app, std::function<void()> requestShutdown);

}  // namespace lumodesk::app
