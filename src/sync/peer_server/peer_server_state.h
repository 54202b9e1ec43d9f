// Internal to the peer server: the state that its request threads share, and the route handlers
// that live in their own files (authorization, receiving). Not for other modules.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "sync/net/ports.h"
#include "sync/peer_server/peer_server.h"
#include "sync/peer_server/receive_folder.h"
#include "sync/peer_server/shared_files.h"
#include "sync/peer_server/transfer_auth.h"
#include "sync/peer_server/upload_registry.h"
#include "sync/peer_server/web_client.h"

namespace lumodesk::sync {

struct PeerServer::State {
  State(Env env, const PeerServerOptions& options)
      : env(std::move(env)), options(options), auth(this->env, options.approvalWindow) {}

  mutable std::shared_mutex mu;
  int port = kDefaultPeerPort;  // guarded by mu
  std::string deviceName;       // guarded by mu
  std::string devicePin;        // guarded by mu

  // Fixed at construction.
  model::DevicePlatform platform = model::DevicePlatform::kLinux;
  ServerCallbacks callbacks;
  const Env env;  // approvals and the upload progress cadence run on its monotonic clock
  const PeerServerOptions options;

  // The Web Drop list, under a lock of its own (a leaf, like auth).
  SharedFiles shared;

  // Trust, approvals and held requests, under a lock of its own (a leaf: taken after mu or alone).
  TransferAuth auth;

  // The name each browser last gave, for the requests in which it gives none.
  WebClientNames webNames;

  // The receive folder each approved sender host asked with, under a leaf lock of its own.
  ReceiveFolderPins folderPins;

  // Uploads that either side may cancel, under a leaf lock of its own.
  UploadRegistry uploads;

  // Callbacks run under a shared hold of callbackMu while callbacksOpen; the destructor closes
  // them under an exclusive hold, so it waits for those in progress and none starts after.
  std::shared_mutex callbackMu;
  bool callbacksOpen = true;  // guarded by callbackMu

  template <typename Fn, typename... Args>
  void report(const Fn& fn, const Args&... args) {
    if (!fn) return;
    std::shared_lock hold(callbackMu);
    if (callbacksOpen) fn(args...);
  }

  // The folder that receives files: the provider's, "." without one, nothing once the owner has
  // gone (a request that outlived the server stores nothing).
  std::optional<std::string> receiveFolder() {
    std::shared_lock hold(callbackMu);
    if (!callbacksOpen) return std::nullopt;
    return callbacks.downloadDirProvider ? callbacks.downloadDirProvider() : std::string(".");
  }

  // What the receive folder's file system offers now; none when it cannot be read (the upload
  // then finds out for itself).
  std::optional<FolderSpace> folderSpace(const std::string& folder) const {
    auto got = options.folderSpace ? options.folderSpace(folder) : QueryFolderSpace(folder);
    if (!got) return std::nullopt;
    return *got;
  }

  std::chrono::steady_clock::time_point now() const { return env.MonotonicNow(); }
  int currentPort() const {
    std::shared_lock lock(mu);
    return port;
  }
};

// POST /auth/request: asks the user (or the standing trust) whether a file may come.
void handleAuthRequest(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
// POST /transfer: receives one file from a host that may send.
void handleTransfer(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
// POST /lumodesk/cancel: the sending device cancels an upload under way (peer_features.h).
void handleCancel(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
// Web Drop (webdrop.cpp): GET /poll, /download and the portal page at "/".
void handlePoll(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
void handleDownload(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
void handleWebDropPortal(PeerServer::State& s, http::Request& req, http::ResponseWriter& w);
// Reports the request's sender as a browser peer (see web_client.h).
void registerWebClient(PeerServer::State& s, const http::Request& req, std::string_view name);

}  // namespace lumodesk::sync
