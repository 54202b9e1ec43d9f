/*
 * Installs the local HTTP API and the web UI on the server. Each API route passes through
 * installRoute, which refuses cross-site callers (403), reads the body up to a bound (413), and
 * rejects any NUL in the query or the JSON body (400) before running the route's operation. Route
 * wraps handlers that return JSON; RouteEncoded wraps handlers that return JSON already encoded as
 * text. In both, a failure or an exception becomes a 400 answer of the form {"error": message}.
 * registerHTTPBridge adds every route group, then a fallback that serves the embedded web assets.
 */
#include "app/bridge.h"

#include <arpa/inet.h>

#include <algorithm>
#include <span>

#include "app/app.h"
#include "app/routes_autostart.h"
#include "app/routes_files.h"
#include "app/routes_notes.h"
#include "app/routes_quickjump.h"
#include "app/routes_sync.h"
#include "core/net_address.h"
#include "core/process.h"
#include "core/text.h"

namespace lumodesk::app {

namespace {

// The host part of a Host header value ("127.0.0.1:8924", "[::1]:8924", "localhost").
std::string HostOnly(std::string_view hostHeader) {
  if (auto parts = SplitHostPort(hostHeader)) return std::string(parts->first);
  if (hostHeader.starts_with('[') && hostHeader.ends_with(']')) {
    return std::string(hostHeader.substr(1, hostHeader.size() - 2));
  }
  return std::string(hostHeader);
}

bool IsIpLiteral(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two forms; inet_pton returns 1 only for
  // a valid literal.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The API changes files and starts programs without a login, so only the page's own origin may
// call it: no other site through the user's browser, no DNS-rebound host name.
std::optional<std::string> crossSiteRefusal(const http::Request& req) {
  std::string host = req.headers.Get("Host");
  // A request without a Host header skips the host-name check.
  if (!host.empty()) {
    std::string name = HostOnly(host);
    if (!IsIpLiteral(name) && !EqualsIgnoreCase(name, "localhost"))
      return "request refused: unknown host";
  }
  if (req.headers.Has("Origin") && req.headers.Get("Origin") != "http://" + host) {
    return "request refused: cross-origin request";
  }
  std::string site = ToLowerAscii(req.headers.Get("Sec-Fetch-Site"));
  // A value of "same-origin" or "none", or no header at all, passes.
  if (site == "cross-site" || site == "same-site") return "request refused: cross-site request";
  return std::nullopt;
}

void writeJSONStatus(http::ResponseWriter& w, int status, const Json& value) {
  w.SetHeader("Content-Type", "application/json");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(EncodeJson(value) + "\n");
}

}  // namespace

void writeJSON(http::ResponseWriter& w, const Result<Json>& result) {
  // Every failure is answered with status 400, whatever its cause.
  if (!result) {
    nlohmann::json error = {{"error", result.error().message}};
    writeJSONStatus(w, 400, Json(error));
    return;
  }
  writeJSONStatus(w, 200, *result);
}

namespace {

enum class BodyOutcome { kRead, kTooLarge, kUnreadable };

// The request body up to kMaxApiBodyBytes. A declared length over the bound is refused before a
// byte is read.
BodyOutcome readApiBody(http::Request& req, std::string& body) {
  // Without a declared length, as with a chunked body, only the loop below bounds the size.
  if (req.contentLength && *req.contentLength > kMaxApiBodyBytes) return BodyOutcome::kTooLarge;
  char buf[16384];
  for (;;) {
    auto n = req.Read(std::span<char>(buf, sizeof buf));
    if (!n) return BodyOutcome::kUnreadable;
    if (*n == 0) return BodyOutcome::kRead;
    // The check comes before the append, so the body never holds more than kMaxApiBodyBytes bytes.
    if (body.size() + *n > kMaxApiBodyBytes) return BodyOutcome::kTooLarge;
    body.append(buf, *n);
  }
}

// Searches strings, array elements, object keys and object members recursively. Numbers, booleans
// and null never hold a NUL.
bool holdsNul(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array()) return std::any_of(value.begin(), value.end(), holdsNul);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key.find('\0') != std::string::npos || holdsNul(member)) return true;
    }
  }
  return false;
}

void writeError(http::ResponseWriter& w, int status, const std::string& message) {
  nlohmann::json error = {{"error", message}};
  writeJSONStatus(w, status, Json(error));
}

}  // namespace

namespace {

// Runs the operation of one route and writes its answer, after the checks of installRoute.
using RouteAnswer = std::function<void(http::Request&, const JsonBody&, http::ResponseWriter&)>;

void installRoute(http::Server& server, std::string path, RouteAnswer answer) {
  server.Handle(std::move(path),
                [answer = std::move(answer)](http::Request& req, http::ResponseWriter& w) {
                  // The origin check runs before any body byte is read, so a refused request's
                  // body is never read.
                  if (auto refusal = crossSiteRefusal(req)) return writeError(w, 403, *refusal);
                  std::string text;
                  BodyOutcome read = readApiBody(req, text);
                  if (read == BodyOutcome::kTooLarge) {
                    return writeError(w, 413, "http: request body too large");
                  }
                  // An unreadable body counts as an empty one, as a malformed body does.
                  if (read == BodyOutcome::kUnreadable) text.clear();
                  const JsonBody body(text);
                  // A query value decodes "%00" to NUL; nothing else in a request target can
                  // produce one.
                  if (req.rawQuery.find("%00") != std::string::npos || holdsNul(body.value())) {
                    return writeError(w, 400, kErrInvalidArgument);
                  }
                  answer(req, body, w);
                });
}

}  // namespace

void Route(http::Server& server, std::string path, ApiHandler handler) {
  installRoute(server, std::move(path),
               [handler = std::move(handler)](http::Request& req, const JsonBody& body,
                                              http::ResponseWriter& w) {
                 // This message remains only if neither the handler nor the catch assigns a
                 // result.
                 Result<Json> result = Fail("internal error");
                 try {
                   result = handler(req, body);
                 } catch (const std::exception& e) {
                   result = Fail(e.what());
                 }
                 writeJSON(w, result);
               });
}

void RouteEncoded(http::Server& server, std::string path, EncodedApiHandler handler) {
  installRoute(server, std::move(path),
               [handler = std::move(handler)](http::Request& req, const JsonBody& body,
                                              http::ResponseWriter& w) {
                 Result<std::string> result = Fail("internal error");
                 try {
                   result = handler(req, body);
                 } catch (const std::exception& e) {
                   result = Fail(e.what());
                 }
                 // A handler's own text is written unchanged, so it must already be valid JSON.
                 // Errors take the same 400 JSON form as Route's.
                 if (!result) return writeJSON(w, std::unexpected(result.error()));
                 w.SetHeader("Content-Type", "application/json");
                 w.SetHeader("X-Content-Type-Options", "nosniff");
                 w.WriteHeader(200);
                 result->push_back('\n');
                 (void)w.Write(*result);
               });
}

Json OkJson() { return Json(nlohmann::json{{"ok", true}}); }

http::Headers UiResponseHeaders() {
  http::Headers h;
  h.Set("Content-Security-Policy", kUiContentSecurityPolicy);
  h.Set("X-Frame-Options", "DENY");
  return h;
}

namespace {

Result<Json> openURL(http::Request&, const JsonBody& body) {
  std::string url = std::string(TrimSpace(body.String("url")));
  // Only web addresses reach the opener: a file: or custom-scheme URL could start programs.
  std::string lower = ToLowerAscii(url);
  if (!(lower.starts_with("http://") || lower.starts_with("https://")) || url.size() <= 8) {
    return Fail("only http and https addresses can be opened");
  }
  if (auto st = OpenWithDefaultBrowser(url); !st) return std::unexpected(st.error());
  return OkJson();
}

}  // namespace

void RegisterShutdownRoute(http::Server& server, StopQueue& stops) {
  Route(server, "/api/shutdown", [&stops](http::Request&, const JsonBody&) -> Result<Json> {
    // The stop is only queued to happen after kQuitDelay. The route then answers OK at once.
    stops.OfferAfter(kQuitDelay);
    return OkJson();
  });
}

void registerHTTPBridge(http::Server& server, App& app, StopQueue& stops) {
  Route(server, "/api/app-info", [](http::Request&, const JsonBody&) -> Result<Json> {
    return model::ToJson(GetAppInfo());
  });
  RegisterFileRoutes(server, app.filesSvc);
  // Module routes are added here as the modules arrive.
  RegisterQuickJumpRoutes(server, app.quickjumpSvc);
  Route(server, "/api/open-url", openURL);
  RegisterNoteRoutes(server, app.notesSvc);
  RegisterSyncRoutes(server, app.syncMgr);
  RegisterAutostartRoutes(server);
  RegisterShutdownRoute(server, stops);
  // Any path that no route matches is served from the embedded web assets.
  server.Fallback([](http::Request& req, http::ResponseWriter& w) {
    http::ServeEmbedded(req, w, http::WebAssets());
  });
}

}  // namespace lumodesk::app
