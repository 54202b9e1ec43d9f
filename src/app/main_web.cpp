// Start-up, serving and the stop sequence.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "app/app.h"
#include "app/bridge.h"
#include "app/options.h"
#include "core/fd.h"
#include "core/log.h"
#include "http/http.h"

namespace lumodesk::app {

namespace {

constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr auto kStopDeadline = std::chrono::seconds(2);
constexpr const char* kFallbackAddr = "127.0.0.1:0";

void writeURLFile(const std::string& path, const std::string& url) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd) (void)WriteAll(fd.get(), url);
}

// A queue of one signal: SIGINT and SIGTERM through a signalfd, the UI's Quit through an
// eventfd. Extra stop requests while one is pending are absorbed.
class SignalQueue {
 public:
  SignalQueue() {
    sigemptyset(&mask_);
    sigaddset(&mask_, SIGINT);
    sigaddset(&mask_, SIGTERM);
    // Blocked before any thread starts, so every thread inherits the mask and the signals only
    // ever arrive here.
    pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
    signalFd_.reset(::signalfd(-1, &mask_, SFD_CLOEXEC));
    eventFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  }
  void Offer() {
    uint64_t one = 1;
    (void)!::write(eventFd_.get(), &one, sizeof one);
  }
  void Wait() {
    pollfd p[2] = {{signalFd_.get(), POLLIN, 0}, {eventFd_.get(), POLLIN, 0}};
    while (::poll(p, 2, -1) <= 0) {
    }
  }

 private:
  sigset_t mask_;
  UniqueFd signalFd_;
  UniqueFd eventFd_;
};

}  // namespace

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

  SignalQueue signals;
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
  registerHTTPBridge(server, app, [&signals] { signals.Offer(); });

  auto endpoint = server.Listen(options.addr);
  if (!endpoint) endpoint = server.Listen(kFallbackAddr);
  if (!endpoint) {
    Logf("Failed to listen: {}", endpoint.error().message);
    return 1;
  }
  const std::string url = "http://" + endpoint->ToString() + "/";
  if (!options.urlFile.empty()) writeURLFile(options.urlFile, url);
  Logf("Lumodesk (linux) running at {} (Wi-Fi Drop on {})", url, app.syncMgr.Snapshot().webDropUrl);

  server.Serve();
  if (!options.noOpen) openAppWindow(url);

  signals.Wait();
  server.Shutdown(kStopDeadline);
  app.shutdown();
  return 0;
}

}  // namespace lumodesk::app
