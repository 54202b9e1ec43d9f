// The peer server: the receiving half of Wi-Fi Drop, an HTTP/1.1 server on every IPv4 interface
// that other devices running the program, and phone browsers, talk to. With a TLS context
// (UseTls), our own devices speak TLS 1.3 to it on the same port, told apart from plain HTTP by
// the first byte of the connection (tls_transport.h); requests over TLS carry the key their
// client proved (http::Request::peerFingerprint), and are otherwise served exactly as plain ones.
// It owns the name and platform that peers see and the device PIN, and reports what it learns
// through ServerCallbacks. Wire rules common to every route: peer_wire.h.
//
// Routes (exact paths; every answer carries the CORS headers, OPTIONS is 200 with no body):
//   /info           any method; 200 {"ip","name","pin","platform","port"}: this device's best LAN
//                   address, name, PIN, platform word and peer port
//                   (a browser calling it is reported as a browser peer, web_client.h)
//   /peer/register  POST, else 405 "Method not allowed"; reads X-Sender-Name, -Platform, -Host
//                   and -Port, reports the sender as a peer and answers 200 "OK"; the body is
//                   not read
//   /auth/request   POST, else 405; asks whether a file may come (X-Sender-*, X-Filename,
//                   X-Filesize, X-Verification-PIN, X-Supports-Precheck, X-File-SHA256,
//                   X-Exif-Timestamp, X-Camera-Make, X-Camera-Model). A trusted or approved
//                   sender (its key when it proved one over TLS, else its address) is
//                   answered at once; otherwise the user is asked
//                   (onTransferRequested) and the request held until AcceptTransfer,
//                   DeclineTransfer, authHold, or the client leaving. Approved: 208
//                   "DUPLICATE:<why>" when the precheck finds the file here already (only with
//                   X-Supports-Precheck "1" and a digest or capture time), else 200 "ACCEPTED",
//                   with X-Digest-Wanted: sha256 to a device of ours that left the digest out
//                   when a file of that name and size is here.
//                   Otherwise 403 "DECLINED"; at once, without asking, when the sender host or
//                   all hosts together hold as many requests as limits.h allows. A 403 that the
//                   user did not decide carries X-Decline-Reason: "no-answer" (the hold ended
//                   unanswered) or "busy" (over the bounds), which plain peers ignore.
//   /transfer       POST, else 405; the body is one file, named by X-Filename. Only a sender
//                   host that may send (trusted, or approved within the window) is served; any
//                   other gets 403 "DECLINED" before anything is written. Then the body streams
//                   into a hidden staging file in the receive folder and is stored under its
//                   name, under a new name beside a different file of that name, or dropped as a
//                   duplicate: 200 "OK". Failures remove the staging file and answer 400
//                   "Transfer interrupted" (the body broke off) or 500 "Failed to create staging
//                   file", "Write error", "Failed to finalize staging file", "Failed to save
//                   received file". A receive folder that no longer names the directory the
//                   sender's authorization request found (replaced, or made a link elsewhere)
//                   refuses the upload like a staging failure (receive_folder.h). Every failure
//                   is reported as an error record.
//   /poll           any method; 200 {"files":[{"name","size"}...],"hasFiles"}: the shared files
//   that
//                   exist now, in list order
//   /download       any method; ?name= picks the first shared file of that base name (no name:
//                   the one added last). Only files in the shared list are ever served, never a
//                   path the request names. One byte range at most (several get the whole
//                   file), conditional requests, HEAD; Content-Disposition with the plain name
//                   and an RFC 5987 filename*. 404 "No file currently shared.", "File not
//                   found." (cannot be opened), "File unavailable." (not a regular file).
//   /lumodesk/cancel  POST, else 405; X-Lumodesk-Transfer-Id names an upload under way from
//                   the requesting address: 200 "OK" (cancelled), 404 "Transfer not found" (its
//                   body is all here, or it is another address's), 400 "Missing transfer id"
//                   (peer_features.h). An upload cancelled by either side is answered 409
//                   "Transfer cancelled", with X-Lumodesk-Cancelled to a sender of ours.
//   /lumodesk/features  any method; 200 "OK" with X-Lumodesk-Features: this device's extensions
//                   (peer_features.h). Every answer to a request that names its own list carries
//                   this device's too; no other answer does.
//   /               any method; the Web Drop page for phone browsers (portal_page.h)
//   anything else   404 "404 page not found"
//
// Threads: requests run on the HTTP server's connection threads, concurrently. mu_ guards the
// port, the name and the PIN; the shared list (shared_files.h) and trust, approvals and held
// requests (transfer_auth.h) have leaf locks of their own. No lock is held across network I/O, a
// wait or a callback. Start and Stop are serialised by lifecycleMu_, which request threads never
// take. Callbacks are called on request threads, never with mu_ held, and never after the
// destructor has begun (it waits for those in progress), so their owner may go once this object is
// gone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/request.h"
#include "http/response.h"
#include "http/server.h"
#include "model/records.h"
#include "sync/identity/tls_context.h"
#include "sync/net/env.h"
#include "sync/net/peer_features.h"
#include "sync/peer_server/free_space.h"
#include "sync/peer_server/transfer_auth.h"

namespace lumodesk::sync {

// How long Stop waits for requests in progress.
inline constexpr std::chrono::milliseconds kPeerStopDeadline{2'000};

// What the server reports to its owner. Every member may be empty; the step that would call it
// is then skipped. Called on request threads, possibly at once from several.
struct ServerCallbacks {
  std::function<std::string()> downloadDirProvider;  // folder for received files; "." when empty
  // A stored file (or the one a duplicate matched), with the sender's name as it introduced
  // itself ("Device" when it did not).
  std::function<void(const model::FileItem&, const std::string& senderName)> onFileReceived;
  std::function<void(const model::IncomingTransferRequest&)> onTransferRequested;
  std::function<void(const model::PeerDevice&)> onPeerDiscovered;
  std::function<void(const model::TransferProgress&)> onTransferProgress;
  // The request raised with this ID is no longer held: decided, expired, or its client left (or
  // the server stopped). Called after the decision can no longer change anything.
  std::function<void(const std::string& requestId, TransferAuth::Outcome why)>
      onTransferRequestEnded;
};

// Times of the transfer routes and of request bodies. Tests shorten or fake them; the defaults are
// the product's.
struct PeerServerOptions {
  // How long an authorization request waits for the user's decision.
  std::chrono::milliseconds authHold{60'000};
  // How long an accept lets further files from that host through without asking.
  std::chrono::milliseconds approvalWindow{600'000};
  // Least time between two progress reports of one upload.
  std::chrono::milliseconds progressInterval{150};
  // A request body that sends no byte for this long has stopped: the upload ends as interrupted
  // and its staging file is removed.
  std::chrono::milliseconds bodyStall{http::kDefaultBodyStall};
  // The extensions it speaks (peer_features.h): this build's; fewer stand in for a device of
  // ours from before some of them.
  PeerFeatures features = kOwnFeatures;
  // How a received file, and then its folder with the file's name in it, reach the disk before
  // the file is reported received: 0 or the errno. Empty: fsync of the open file, fsync of the
  // folder (receive.h). Tests put failing disks in here.
  std::function<int(int fd)> syncFile;
  std::function<int(const std::string& folder)> syncFolder;
  // Reads the receive folder's free space and writability before a file is let in (free_space.h);
  // none: the file system's own (QueryFolderSpace).
  FolderSpaceFn folderSpace;
};

class PeerServer {
 public:
  // A negative port becomes 8922; 0 lets the system choose at Start. Draws the device PIN. Does
  // not listen.
  PeerServer(int port, std::string deviceName, model::DevicePlatform platform,
             ServerCallbacks callbacks, Env env = {}, PeerServerOptions options = {});
  // Stops, and waits for callbacks in progress.
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // The port to listen on; after a successful Start, the port bound.
  int Port() const;
  std::string DeviceName() const;
  std::string DevicePin() const;
  model::DevicePlatform Platform() const;
  void SetDeviceName(std::string name);
  // Draws a new device PIN and returns it. Revokes every trust and approval; held requests stay.
  std::string RegeneratePin();

  // Consent is keyed by sender: the full fingerprint of the key a device proved over TLS, else
  // the connection's address (ConsentKey, peer_wire.h). The host below is either.
  // The host may send without asking until the PIN is regenerated, it is revoked, or the process
  // ends.
  void TrustPeer(const std::string& host);
  bool IsTrusted(const std::string& host) const;
  // The host may send without asking for the approval window.
  void ApprovePeer(const std::string& host);
  // The host must ask again: its trust and approval end.
  void RevokePeer(const std::string& host);
  // The user's answer to a held authorization request. Only a request still held and undecided
  // takes it (true); then an accept approves the request's own sender host for the approval
  // window, and trusts it when trust is set, and a decline ends that host's approval. An answer
  // to a request that expired, was abandoned or was answered already changes nothing (false).
  // Never blocks.
  bool AcceptTransfer(const std::string& requestId, bool trust);
  bool DeclineTransfer(const std::string& requestId);
  // The Web Drop list (shared_files.h): what browsers on the portal may download.
  void AddSharedFile(std::string_view path);
  void RemoveSharedFile(std::string_view path);
  void ClearSharedFiles();
  std::vector<model::FileItem> SharedFileItems() const;
  std::vector<std::string> SharedFilePaths() const;

  // Every sender trusted or approved at this moment.
  std::vector<TransferAuth::Standing> StandingSenders() const;

  // Authorization requests waiting for the user now.
  size_t HeldRequests() const;
  // The receiving user's cancel of the upload whose progress records carry this transferId:
  // true when its body was still coming; it then ends at its next piece, its staging file
  // removed, answered 409 "Transfer cancelled". false once the whole body is here (the file is
  // placed) or the upload is over.
  bool CancelUpload(std::string_view localId);

  // The context of TLS connections from the next Start on; none: plain HTTP only.
  void UseTls(std::shared_ptr<const TlsContext> server);

  // Listens on 0.0.0.0:port and serves on background threads. Success without effect when
  // already running. The listening error as it is ("listen tcp4 0.0.0.0:8922: bind: address
  // already in use"): no retry, no other port, and the server stays stopped.
  Status Start();
  // Stops accepting and gives requests in progress up to kPeerStopDeadline. A later Start
  // listens anew; name, PIN and port stay.
  void Stop();

  // One request through the CORS wrapper and the route table; what every connection runs.
  void ServeHTTP(http::Request& req, http::ResponseWriter& w) const;

  // Internal: what request threads use, shared with them since a request may outlive a Stop.
  struct State;

 private:
  std::shared_ptr<State> state_;

  std::mutex lifecycleMu_;
  std::unique_ptr<http::Server> httpServer_;  // guarded by lifecycleMu_; present while running
  std::shared_ptr<const TlsContext> tls_;     // guarded by lifecycleMu_
};

}  // namespace lumodesk::sync
