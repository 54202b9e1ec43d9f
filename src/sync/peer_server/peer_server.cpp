#include "sync/peer_server/peer_server.h"

#include <fmt/format.h>

#include "core/random.h"
#include "http/limits.h"
#include "sync/identity/fingerprint.h"
#include "sync/identity/tls_transport.h"
#include "sync/net/peer_features.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_server/limits.h"
#include "sync/peer_server/peer_server_state.h"
#include "sync/peer_server/web_client.h"

namespace lumodesk::sync {

namespace {

using State = PeerServer::State;

void handleInfo(State& s, http::Request& req, http::ResponseWriter& w) {
  registerWebClient(s, req, "");
  Json info = Json::object();
  info["ip"] = s.env.View()->primary;
  {
    std::shared_lock lock(s.mu);
    info["name"] = s.deviceName;
    info["pin"] = s.devicePin;
    info["port"] = s.port;
  }
  info["platform"] = std::string(model::PlatformName(s.platform));
  WritePeerJSON(w, info);
}

void handlePeerRegister(State& s, http::Request& req, http::ResponseWriter& w) {
  if (req.method != "POST") return http::Error(w, "Method not allowed", 405);
  model::PeerDevice peer = RegisteredPeer(req.headers, req.remoteAddress, s.env.View()->system,
                                          s.env.Resolver(), s.env.WallNowMs());
  // Over TLS the device proved its key: its registration is that device's, not a keyless report
  // that would stand beside its entry as unverified.
  if (!req.peerFingerprint.empty()) {
    peer.fingerprint = req.peerFingerprint;
    peer.shortFingerprint = ShortFingerprint(req.peerFingerprint);
  }
  s.report(s.callbacks.onPeerDiscovered, peer);
  WriteShortText(w, 200, "OK");
}

// The extensions this device speaks, for a device of our own that asks (peer_features.h).
void handleFeatures(const State& s, http::ResponseWriter& w) {
  w.SetHeader(std::string(kFeaturesHeader), FormatFeatures(s.options.features));
  WriteShortText(w, 200, "OK");
}

void serve(State& s, http::Request& req, http::ResponseWriter& w) {
  SetCorsHeaders(w);
  // Only a request that names our extensions is answered with them: plain peers never see it.
  if (req.headers.Has(kFeaturesHeader))
    w.SetHeader(std::string(kFeaturesHeader), FormatFeatures(s.options.features));
  if (req.method == "OPTIONS") {
    w.WriteHeader(200);
    return;
  }
  if (req.path == "/info") return handleInfo(s, req, w);
  if (req.path == "/peer/register") return handlePeerRegister(s, req, w);
  if (req.path == "/auth/request") return handleAuthRequest(s, req, w);
  if (req.path == "/transfer") return handleTransfer(s, req, w);
  if (req.path == kFeaturesPath) return handleFeatures(s, w);
  if (req.path == kCancelPath) return handleCancel(s, req, w);
  if (req.path == "/poll") return handlePoll(s, req, w);
  if (req.path == "/download") return handleDownload(s, req, w);
  if (req.path == "/") return handleWebDropPortal(s, req, w);
  http::Error(w, "404 page not found", 404);
}

// Bounds for a server that anyone on the LAN can reach. The head must arrive within 15 s and be
// at most kLanMaxRequestHeadBytes; idle kept-alive connections are cut after the HTTP layer's
// default and stalled bodies after the options' bodyStall (by default the same), so a device
// that opens connections and sends nothing cannot hold them; and one address may hold only
// kLanMaxConnectionsPerAddress of them, so a single device cannot take every slot. The UI server
// is another http::Server with slots of its own, so nothing here can make the local UI wait.
http::ServerOptions peerServerOptions(const PeerServerOptions& peer,
                                      std::shared_ptr<const TlsContext> tls) {
  http::ServerOptions options;
  if (tls) {
    options.wrapConnection = [tls](int sock, Deadline headDeadline) {
      return AcceptTlsOrPlain(*tls, sock, headDeadline);
    };
  }
  options.headerTimeout = kPeerHeaderTimeout;
  options.maxHeaderBytes = http::kLanMaxRequestHeadBytes;
  options.bodyStall = peer.bodyStall;
  options.maxConnectionsPerAddress = http::kLanMaxConnectionsPerAddress;
  // Errors of the accept loop leave the server as it is; peers notice by themselves.
  options.onServeError = [](const std::string&) {};
  return options;
}

}  // namespace

void registerWebClient(State& s, const http::Request& req, std::string_view name) {
  if (!s.callbacks.onPeerDiscovered) return;
  const auto view = s.env.View();
  auto browser = [&](std::string_view given) {
    return WebClientPeer(req.remoteAddress, req.headers.Get("User-Agent"), given, view->own,
                         s.currentPort(), s.env.WallNowMs(), s.env.Resolver());
  };
  auto peer = browser(name);
  if (!peer) return;
  const std::string given = s.webNames.Given(peer->host, name);
  if (given != name) peer = browser(given);
  if (peer) s.report(s.callbacks.onPeerDiscovered, *peer);
}

PeerServer::PeerServer(int port, std::string deviceName, model::DevicePlatform platform,
                       ServerCallbacks callbacks, Env env, PeerServerOptions options)
    : state_(std::make_shared<State>(std::move(env), options)) {
  state_->port = port < 0 ? kDefaultPeerPort : port;
  state_->deviceName = std::move(deviceName);
  state_->devicePin = GenerateSixDigitPin();
  state_->platform = platform;
  state_->callbacks = std::move(callbacks);
}

PeerServer::~PeerServer() {
  Stop();
  std::unique_lock hold(state_->callbackMu);
  state_->callbacksOpen = false;
}

int PeerServer::Port() const {
  std::shared_lock lock(state_->mu);
  return state_->port;
}

model::DevicePlatform PeerServer::Platform() const { return state_->platform; }

std::string PeerServer::DeviceName() const {
  std::shared_lock lock(state_->mu);
  return state_->deviceName;
}

std::string PeerServer::DevicePin() const {
  std::shared_lock lock(state_->mu);
  return state_->devicePin;
}

void PeerServer::SetDeviceName(std::string name) {
  std::unique_lock lock(state_->mu);
  state_->deviceName = std::move(name);
}

std::string PeerServer::RegeneratePin() {
  std::string pin = GenerateSixDigitPin();
  {
    std::unique_lock lock(state_->mu);
    state_->devicePin = pin;
  }
  state_->auth.RevokeAll();
  return pin;
}

void PeerServer::TrustPeer(const std::string& host) { state_->auth.Trust(host); }
bool PeerServer::IsTrusted(const std::string& host) const { return state_->auth.IsTrusted(host); }

void PeerServer::ApprovePeer(const std::string& host) { state_->auth.Approve(host); }
void PeerServer::RevokePeer(const std::string& host) { state_->auth.Revoke(host); }

bool PeerServer::AcceptTransfer(const std::string& requestId, bool trust) {
  return state_->auth.Accept(requestId, trust);
}

bool PeerServer::DeclineTransfer(const std::string& requestId) {
  return state_->auth.Decline(requestId);
}

void PeerServer::AddSharedFile(std::string_view path) { state_->shared.Add(path); }
void PeerServer::RemoveSharedFile(std::string_view path) { state_->shared.Remove(path); }
void PeerServer::ClearSharedFiles() { state_->shared.Clear(); }
std::vector<model::FileItem> PeerServer::SharedFileItems() const { return state_->shared.Items(); }
std::vector<std::string> PeerServer::SharedFilePaths() const { return state_->shared.Paths(); }

std::vector<TransferAuth::Standing> PeerServer::StandingSenders() const {
  return state_->auth.List();
}

size_t PeerServer::HeldRequests() const { return state_->auth.HeldCount(); }

bool PeerServer::CancelUpload(std::string_view localId) {
  return state_->uploads.CancelByReceiver(localId);
}

Status PeerServer::Start() {
  std::lock_guard lifecycle(lifecycleMu_);
  if (httpServer_) return {};
  auto server = std::make_unique<http::Server>(peerServerOptions(state_->options, tls_));
  auto endpoint = server->Listen(fmt::format("0.0.0.0:{}", Port()));
  if (!endpoint) {
    // The listener is IPv4 only; say so the way the rest of the protocol's errors read.
    std::string message = endpoint.error().message;
    if (message.starts_with("listen tcp ")) message = "listen tcp4" + message.substr(10);
    return Fail(std::move(message));
  }
  {
    std::unique_lock lock(state_->mu);
    state_->port = endpoint->port;
  }
  server->Fallback(
      [state = state_](http::Request& req, http::ResponseWriter& w) { serve(*state, req, w); });
  server->Serve();
  httpServer_ = std::move(server);
  return {};
}

void PeerServer::UseTls(std::shared_ptr<const TlsContext> server) {
  std::lock_guard lifecycle(lifecycleMu_);
  tls_ = std::move(server);
}

void PeerServer::Stop() {
  // The lifecycle lock stays held through the stop, so that a Start waits until the port is free;
  // request threads never take it.
  std::lock_guard lifecycle(lifecycleMu_);
  if (httpServer_) httpServer_->Shutdown(kPeerStopDeadline);
  httpServer_.reset();
}

void PeerServer::ServeHTTP(http::Request& req, http::ResponseWriter& w) const {
  serve(*state_, req, w);
}

}  // namespace lumodesk::sync
