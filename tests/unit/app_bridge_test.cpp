/*
 * Tests for the UI server's bridge layer. Each test builds an `http::Server`, registers handlers
 * through `Route` or the shutdown route, and dispatches made-up requests into an `http::Recorder`;
 * it reads status, headers and body only after `Done()`. Together the tests check four things:
 * what `Route` refuses before a handler runs, how results and errors are written as JSON, that the
 * UI security headers reach every answer, and how command-line options are parsed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/bridge.h"
#include "app/options.h"
#include "app/stop_queue.h"
#include "core/text.h"
#include "http/http.h"
#include "http/testing.h"
#include "sync/peer_server/portal_page.h"

namespace lumodesk::app {
namespace {

TEST(WriteJSON, WritesValueOrErrorWithNewline) {
  http::Recorder ok;
  Json value = Json::object();
  value["path"] = "/home/u/<Downloads>";
  writeJSON(*ok.writer, value);
  ok.Done();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(ok.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(ok.body, "{\"path\":\"/home/u/\\u003cDownloads\\u003e\"}\n");

  http::Recorder err;
  // A failed Result is written with status 400, its message under the single key "error".
  writeJSON(*err.writer, Fail("stat : no such file or directory"));
  err.Done();
  EXPECT_EQ(err.status, 400);
  EXPECT_EQ(err.body, "{\"error\":\"stat : no such file or directory\"}\n");
}

TEST(Route, RefusesRequestsFromOtherSites) {
  http::Server server(http::ServerOptions{});
  int calls = 0;
  // Every case dispatches to this one handler, so `calls` tells whether the guard let the request
  // through.
  Route(server, "/api/delete", [&](http::Request&, const JsonBody&) -> Result<Json> {
    ++calls;
    return OkJson();
  });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"no browser headers (curl, scripts)", {{"Host", "127.0.0.1:8924"}}, 200},
      {"the page's own origin",
       {{"Host", "127.0.0.1:8924"},
        {"Origin", "http://127.0.0.1:8924"},
        {"Sec-Fetch-Site", "same-origin"}},
       200},
      {"localhost with its own origin",
       {{"Host", "localhost:8924"}, {"Origin", "http://localhost:8924"}},
       200},
      {"IPv6 loopback", {{"Host", "[::1]:8924"}}, 200},
      {"foreign origin", {{"Host", "127.0.0.1:8924"}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", {{"Host", "127.0.0.1:8924"}, {"Origin", "null"}}, 403},
      {"same host, other port",
       {{"Host", "127.0.0.1:8924"}, {"Origin", "http://127.0.0.1:9999"}},
       403},
      {"cross-site fetch", {{"Host", "127.0.0.1:8924"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site fetch", {{"Host", "127.0.0.1:8924"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"rebound host name", {{"Host", "evil.example:8924"}}, 403},
  };
  for (const auto& c : cases) {
    http::Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    http::Request req = http::MakeRequest("POST", "/api/delete", R"({"path":"/x"})", h);
    http::Recorder rec;
    // The count is taken before each dispatch, so the difference is 1 for an answered request and
    // 0 for a refusal: the handler never ran.
    int before = calls;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.name;
    EXPECT_EQ(calls - before, c.status == 200 ? 1 : 0) << c.name;
    // Refusals are JSON errors like any other failure, not bare status lines.
    if (c.status == 403) {
      EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json") << c.name;
      EXPECT_NE(rec.body.find("\"error\""), std::string::npos) << c.name;
    }
  }
}

// The system cuts a path at a NUL, after the checks judged the whole text ("tool.sh\0.txt" ends
// in ".txt"): such an argument never reaches an operation, wherever the route reads it from.
TEST(Route, RefusesTextsHoldingNulBeforeTheHandler) {
  http::Server server(http::ServerOptions{});
  int calls = 0;
  // Both paths share one counter, so body arguments and query arguments are checked by the same
  // guard.
  for (const char* path : {"/api/delete", "/api/dir"}) {
    Route(server, path, [&](http::Request&, const JsonBody&) -> Result<Json> {
      ++calls;
      return OkJson();
    });
  }
  struct Case {
    const char* target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"/api/delete", R"({"path":"/home/u/Downloads/tool.sh\u0000.txt"})", 400},
      {"/api/delete", R"({"path":"/home/u/Downloads/data\u0000"})", 400},
      {"/api/delete", R"({"sourcePaths":["/a","/b\u0000"],"destDir":"/c"})", 400},
      {"/api/delete", R"({"x\u0000":1})", 400},
      {"/api/dir?path=/tmp%00/etc", "", 400},
      {"/api/dir?hidden=1&path=%2Ftmp", "", 200},
      {"/api/delete", R"({"path":"/home/u/Downloads/a.txt","note":"\\u0000 is only text"})", 200},
  };
  for (const auto& c : cases) {
    http::Request req = http::MakeRequest("POST", c.target, c.body);
    http::Recorder rec;
    int before = calls;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(calls - before, c.status == 200 ? 1 : 0) << c.target << " " << c.body;
    if (c.status == 400) {
      // Every refusal has the same fixed body, whichever field held the NUL.
      EXPECT_EQ(rec.body, "{\"error\":\"invalid argument\"}\n");
    }
  }
}

// A body over the bound is answered with 413 and the reason, not cut off or passed on empty.
TEST(Route, RefusesOversizedBodiesWith413) {
  http::Server server(http::ServerOptions{});
  int calls = 0;
  Route(server, "/api/notes", [&](http::Request&, const JsonBody&) -> Result<Json> {
    ++calls;
    return OkJson();
  });
  // The content alone is kMaxApiBodyBytes long, so the JSON wrapper ({"content":" plus "}, 14
  // bytes) puts the body 14 bytes over the bound.
  const std::string big = R"({"content":")" + std::string(kMaxApiBodyBytes, 'x') + R"("})";
  http::Request req = http::MakeRequest("POST", "/api/notes", big);
  http::Recorder rec;
  server.Dispatch(req, *rec.writer);
  rec.Done();
  EXPECT_EQ(rec.status, 413);
  EXPECT_EQ(rec.body, "{\"error\":\"http: request body too large\"}\n");
  // The handler never ran: the limit is enforced before parsing, not by handing over an empty
  // body.
  EXPECT_EQ(calls, 0);
}

// A handler that throws still gets an answer: status 400 with the exception's what() as the error
// text.
TEST(Route, HandlerExceptionsBecomeErrorAnswers) {
  http::Server server(http::ServerOptions{});
  Route(server, "/api/boom",
        [](http::Request&, const JsonBody&) -> Result<Json> { throw std::runtime_error("boom"); });
  http::Request req = http::MakeRequest("GET", "/api/boom");
  http::Recorder rec;
  server.Dispatch(req, *rec.writer);
  rec.Done();
  EXPECT_EQ(rec.status, 400);
  EXPECT_EQ(rec.body, "{\"error\":\"boom\"}\n");
}

// The UI's policy, directive by directive.
std::map<std::string, std::string> Directives(const std::string& policy) {
  std::map<std::string, std::string> out;
  for (std::string_view rest = policy; !rest.empty();) {
    size_t semi = rest.find(';');
    std::string_view item = TrimSpace(rest.substr(0, semi));
    size_t space = item.find(' ');
    if (!item.empty()) {
      out[std::string(item.substr(0, space))] =
          space == std::string_view::npos ? "" : std::string(TrimSpace(item.substr(space)));
    }
    // When no ';' is left, `rest` becomes empty and the loop ends after this item.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  }
  return out;
}

// No other site may frame the page, and it runs only its own code: no inline script or style,
// nothing evaluated from text, no plugins, no <base> to redirect its requests.
TEST(UiResponseHeaders, ForbidFramingAndEverythingButThePagesOwnCode) {
  const http::Headers h = UiResponseHeaders();
  EXPECT_EQ(h.Get("X-Frame-Options"), "DENY");
  auto d = Directives(h.Get("Content-Security-Policy"));
  EXPECT_EQ(d["frame-ancestors"], "'none'");
  EXPECT_EQ(d["default-src"], "'self'");
  // Scripts and styles fall back to default-src, or name nothing but the page's own origin.
  for (const char* kind : {"script-src", "script-src-elem", "script-src-attr", "style-src",
                           "style-src-elem", "style-src-attr", "connect-src"}) {
    // An absent directive falls back to default-src, which was just checked to be 'self'.
    // `contains` is tested first because `operator[]` would insert an empty entry.
    EXPECT_TRUE(!d.contains(kind) || d[kind] == "'self'") << kind << ": " << d[kind];
  }
  EXPECT_EQ(d["object-src"], "'none'");
  EXPECT_EQ(d["base-uri"], "'none'");
  EXPECT_EQ(d["form-action"], "'self'");
  // No 'unsafe-…' keyword may appear anywhere in the policy, under any directive.
  EXPECT_EQ(h.Get("Content-Security-Policy").find("unsafe"), std::string::npos);
}

// Every kind of answer of the UI server carries them: API values, API errors and refusals,
// the page and its files, and the 404s of paths no route claims.
TEST(UiResponseHeaders, ReachEveryKindOfAnswer) {
  http::ServerOptions options;
  // Headers given through `ServerOptions.responseHeaders` are meant to reach route answers, guard
  // refusals and the fallback alike.
  options.responseHeaders = UiResponseHeaders();
  http::Server server(options);
  Route(server, "/api/app-info",
        [](http::Request&, const JsonBody&) -> Result<Json> { return OkJson(); });
  Route(server, "/api/delete",
        [](http::Request&, const JsonBody&) -> Result<Json> { return Fail("no such file"); });
  // Paths no route claims go to the embedded UI assets; a name missing there answers 404, and
  // /api/roots/x falls here too.
  server.Fallback([](http::Request& req, http::ResponseWriter& w) {
    http::ServeEmbedded(req, w, http::WebAssets());
  });
  http::Headers foreign;
  foreign.Add("Origin", "http://127.0.0.1:9000");
  struct Case {
    const char* target;
    http::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"/api/app-info", {}, 200},
      {"/api/delete", {}, 400},
      {"/api/app-info", foreign, 403},
      {"/", {}, 200},
      {"/app.js", {}, 200},
      {"/styles.css", {}, 200},
      {"/nothing.js", {}, 404},
      {"/api/roots/x", {}, 404},
  };
  for (const auto& c : cases) {
    http::Request req = http::MakeRequest("GET", c.target, {}, c.headers);
    http::Recorder rec;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.target;
    EXPECT_EQ(rec.headers.Get("X-Frame-Options"), "DENY") << c.target;
    // The value must match the constant exactly on every kind of answer, not merely be present.
    EXPECT_EQ(rec.headers.Get("Content-Security-Policy"), kUiContentSecurityPolicy) << c.target;
  }
}

// Counts the entries of /proc/self/task, one per thread of this process on Linux.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Quit answers every request and leaves the delay to the queue's own timer: the route starts
// nothing that runs on after it returned, so nothing can outlive the queue it was given.
TEST(ShutdownRoute, AnswersEachQuitAndTheQueueStopsWithoutAThreadOfItsOwn) {
  StopQueue stops({});
  http::Server server(http::ServerOptions{});
  RegisterShutdownRoute(server, stops);
  // Measured after registration, so only threads that the dispatches themselves start would raise
  // the count.
  const size_t threadsBefore = threadCount();
  for (int i = 0; i < 2; ++i) {
    http::Request req = http::MakeRequest("POST", "/api/shutdown", "{}");
    http::Recorder rec;
    server.Dispatch(req, *rec.writer);
    rec.Done();
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(rec.body, "{\"ok\":true}\n");
  }
  // `LE` rather than `EQ`, so a thread ending elsewhere between the two counts does not fail the
  // test.
  EXPECT_LE(threadCount(), threadsBefore) << "the route left a thread running";
  // Would block forever if neither quit had scheduled a stop on the queue.
  stops.Wait();  // returns: the stop fell due
}

// The Web Drop page's template sits in web/ beside the UI but is the peer server's to fill in:
// the UI server has no such file to serve unfilled, and the peer server has it.
TEST(EmbeddedFiles, TheUiHasItsFilesAndThePeerServerTheWebDropTemplate) {
  const std::string portal(sync::kPortalTemplateFile);
  for (const char* file : {"index.html", "app.js", "styles.css"}) {
    EXPECT_TRUE(http::WebAssets().contains(file)) << file;
  }
  // The portal template sits only among the peer server's assets, so the UI fallback answers 404
  // for it.
  EXPECT_FALSE(http::WebAssets().contains(portal));
  ASSERT_TRUE(sync::PortalAssets().contains(portal));
  EXPECT_TRUE(sync::PortalAssets().at(portal).starts_with("<!DOCTYPE html>"));
}

// The table shows the accepted forms and how each error is worded.
TEST(ParseOptions, FormsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string addr;
    bool noOpen;
    std::string urlFile;
    std::string error;
  };
  // Flags take one or two dashes and either "=value" or a following argument. A boolean flag
  // accepts an explicit "=false". Parsing stops at the first non-flag argument ("extra") or at
  // "--", so a later "-bogus" is ignored. Three dashes is bad syntax.
  const Case cases[] = {
      {{}, ParseOutcome::kOk, "127.0.0.1:8924", false, "", ""},
      {{"-addr", "0.0.0.0:9000"}, ParseOutcome::kOk, "0.0.0.0:9000", false, "", ""},
      {{"--addr=127.0.0.1:1", "--no-open", "-url-file", "/tmp/u"},
       ParseOutcome::kOk,
       "127.0.0.1:1",
       true,
       "/tmp/u",
       ""},
      {{"-no-open=false"}, ParseOutcome::kOk, "127.0.0.1:8924", false, "", ""},
      {{"--no-open", "extra", "-bogus"}, ParseOutcome::kOk, "127.0.0.1:8924", true, "", ""},
      {{"--", "-bogus"}, ParseOutcome::kOk, "127.0.0.1:8924", false, "", ""},
      {{"-h"}, ParseOutcome::kHelp, "", false, "", ""},
      {{"--help"}, ParseOutcome::kHelp, "", false, "", ""},
      {{"-bogus"}, ParseOutcome::kError, "", false, "", "flag provided but not defined: -bogus"},
      {{"-addr"}, ParseOutcome::kError, "", false, "", "flag needs an argument: -addr"},
      {{"-no-open=maybe"},
       ParseOutcome::kError,
       "",
       false,
       "",
       "invalid boolean value \"maybe\" for -no-open: parse error"},
      {{"---addr"}, ParseOutcome::kError, "", false, "", "bad flag syntax: ---addr"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    ParseOutcome out = ParseOptions(c.args);
    EXPECT_EQ(out.kind, c.kind) << label;
    // Options are compared only on kOk; on every other kind, only the kind and the error text
    // count.
    if (c.kind == ParseOutcome::kOk) {
      EXPECT_EQ(out.options.addr, c.addr) << label;
      EXPECT_EQ(out.options.noOpen, c.noOpen) << label;
      EXPECT_EQ(out.options.urlFile, c.urlFile) << label;
    }
    EXPECT_EQ(out.error, c.error) << label;
  }
  // The usage text carries each flag's help line and the default address.
  std::string usage = Usage("lumodesk");
  for (const char* text : {"Local UI listen address", "(default \"127.0.0.1:8924\")",
                           "Do not automatically open browser window",
                           "Optional path to write the bound UI URL once ready"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lumodesk::app
