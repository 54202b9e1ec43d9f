// The UI's JSON API: conventions shared by every route. Each module registers its routes from
// its own routes_*.cpp through Route(), which applies the request checks and writes the answer
// with writeJSON.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/stop_queue.h"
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

// Refusal of an argument that holds a NUL character: the system would cut the path there, after
// the checks had judged the whole text.
inline constexpr const char* kErrInvalidArgument = "invalid argument";

// The operation behind one route: its value, or the error to report. The body has been read
// (up to kMaxApiBodyBytes) and decoded leniently by Route: an unreadable, empty or malformed body
// is an object with no members (see JsonBody::ok()).
using ApiHandler = std::function<Result<Json>(http::Request&, const JsonBody&)>;

// Installs an API route. Before the handler runs, Route refuses
//  - requests that may come from another site (a foreign Host, Origin or Sec-Fetch-Site): 403;
//  - a body over kMaxApiBodyBytes: 413, so that the client learns why;
//  - a query or body that holds a NUL character anywhere: 400 kErrInvalidArgument. Checking
//    every text of every route in this one place means no path, name or folder argument can
//    reach a service, however the route reads it.
void Route(http::Server& server, std::string path, ApiHandler handler);

// An operation that writes its own answer as JSON text (with the API's escaping, as EncodeJson
// gives it), for answers large enough that building a Json value first would cost more than the
// operation; errors are reported as by ApiHandler.
using EncodedApiHandler = std::function<Result<std::string>(http::Request&, const JsonBody&)>;

// Installs a route as Route does, with the same checks, whose answer is written as it comes.
void RouteEncoded(http::Server& server, std::string path, EncodedApiHandler handler);

// Shorthand for the {"ok": true} answer.
Json OkJson();

// The page's Content-Security-Policy. Its API approves transfers and changes files, so no other
// site may show the page in a frame of its own (a transparent frame over a decoy button takes
// the user's clicks); and the page runs only its own scripts and styles (no inline code, no
// style attributes: views style elements through the DOM) and connects only to its own server.
// Previews, QR codes and the icon come as data: URLs.
inline constexpr const char* kUiContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

// Fields every answer of the UI server carries (http::ServerOptions::responseHeaders): the policy
// above, and X-Frame-Options for browsers that know no frame-ancestors.
http::Headers UiResponseHeaders();

// The Quit route: answers {"ok": true} and has stops fire kQuitDelay later, so that the answer
// reaches the page before the server stops. stops must outlive server.
inline constexpr std::chrono::milliseconds kQuitDelay{150};
void RegisterShutdownRoute(http::Server& server, StopQueue& stops);

// Installs every API route of the program and the embedded UI files.
void registerHTTPBridge(http::Server& server, App& app, StopQueue& stops);

}  // namespace lumodesk::app
