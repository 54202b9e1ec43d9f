// Start-up, serving and the stop sequence.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "app/app.h"
#include "app/bridge.h"
#include "app/options.h"
#include "app/stop_queue.h"
#include "core/fd.h"
#include "core/log.h"
#include "http/http.h"

namespace lumodesk::app {

namespace {

// kHeaderTimeout becomes the server's headerTimeout, and kStopDeadline bounds Shutdown at exit.
// With kFallbackAddr's port 0, the system picks a free port when the configured address cannot be
// bound.
constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kStopDeadline = std::chrono::seconds(2);
constexpr const char* kFallbackAddr = "127.0.0.1:0";

// Mode 0600 lets only the owner read the URL, and O_TRUNC drops an older URL. A failed open or
// write is ignored, so start-up goes on without the file.
void writeURLFile(const std::string& path, const std::string& url) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd) (void)WriteAll(fd.get(), url);
}

}  // namespace

// Returns 0 after help or a normal stop, 2 for a flag error, and 1 when the embedded UI lacks
// index.html or no address can be bound.
int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  ParseOutcome parsed = ParseOptions(args);
  if (parsed.kind == ParseOutcome::kHelp) {
    std::cerr << Usage("lumodesk");
    return 0;
  }
  if (parsed.kind == ParseOutcome::kError) {
    std::cerr << parsed.error << "\n" << Usage("lumodesk");
    return 2;
  }
  const Options& options = parsed.options;

  // Before the App, whose services start threads; it outlives the server whose Quit route uses it.
  StopQueue stops({SIGINT, SIGTERM});
  App app;
  app.startup();

  const auto& assets = http::WebAssets();
  if (assets.find("index.html") == assets.end()) {
    Logf("embed error: {}", "open frontend/dist/index.html: file does not exist");
    return 1;
  }

  http::ServerOptions serverOptions;
  serverOptions.headerTimeout = kHeaderTimeout;
  serverOptions.onServeError = [](const std::string& error) { Logf("UI server error: {}", error); };
  serverOptions.responseHeaders = UiResponseHeaders();
  http::Server server(serverOptions);
  registerHTTPBridge(server, app, stops);

  auto endpoint = server.Listen(options.addr);
  if (!endpoint) endpoint = server.Listen(kFallbackAddr);
  if (!endpoint) {
    Logf("Failed to listen: {}", endpoint.error().message);
    return 1;
  }
  const std::string url = "http://" + endpoint->ToString() + "/";
  // The file is written only after a successful bind, so it holds the real port and not the
  // requested one.
  if (!options.urlFile.empty()) writeURLFile(options.urlFile, url);
  // The peer server's address as it stands, loopback included: the log is read on this machine.
  const auto snap = app.syncMgr.Snapshot();
  Logf("Lumodesk (linux) running at {} (Wi-Fi Drop on http://{}:{}/)", url, snap.localIp,
       snap.port);

  // Serving starts before the window opens, so the page's first request finds its routes
  // installed.
  server.Serve();
  if (!options.noOpen) openAppWindow(url);

  // Blocks until SIGINT, SIGTERM or the Quit route. The server then stops within kStopDeadline
  // before the App shuts down, so no handler runs against services that are being torn down.
  stops.Wait();
  server.Shutdown(kStopDeadline);
  app.shutdown();
  return 0;
}

}  // namespace lumodesk::app
