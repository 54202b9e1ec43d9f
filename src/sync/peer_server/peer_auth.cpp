// POST /auth/request: a sender asks whether a file may come. A trusted or approved sender (its key
// when it proved one over TLS, else its address) is answered at once; otherwise the user is asked
// and the request held until the user decides, the hold ends or the client leaves, unless the
// sender asked for an answer only if approved.
#include <fmt/format.h>

#include "core/text.h"
#include "dedup/dedup.h"
#include "model/file_item.h"
#include "sync/identity/fingerprint.h"
#include "sync/net/peer_batch.h"
#include "sync/net/peer_features.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_server/free_space.h"
#include "sync/peer_server/peer_server_state.h"
#include "sync/peer_server/receive.h"
#include "sync/peer_server/receive_folder.h"

namespace lumodesk::sync {

namespace {

// What a request declares, with the fallbacks of each header.
struct AuthRequest {
  std::string senderName;
  model::DevicePlatform platform = model::DevicePlatform::kUnknown;
  std::string host;  // as resolved: the peer this device learns of
  // What approval, trust and the bounds of held requests are keyed by: the key the sender proved
  // over TLS, else the connection's own address (ConsentKey).
  std::string consent;
  std::string address;      // the connection's own address, for the user to read
  std::string fingerprint;  // the key the sender proved over TLS; empty for a plain sender
  int port = kDefaultPeerPort;
  std::string fileName;    // as decoded, for the user to read
  std::string storedName;  // the name an upload of it would be stored under
  int64_t fileSize = 0;
  std::string pin;
  bool precheck = false;
  std::string sha256;
  int64_t captureMs = 0;
  std::string make, model;
  // A device of our own that sends the digest only when asked (peer_features.h).
  bool digestOnDemand = false;
  // A device of our own that wants an answer at once, without the user (peer_features.h).
  bool ifApproved = false;
  // A device of our own asking once for several files (peer_batch.h).
  BatchRequest batch;
};

// A size or a time: digits making up the whole text, within 64 bits, else 0.
int64_t decimal(std::string_view text) { return ParseDecimal<int64_t>(text).value_or(0); }

// A free-text value for the user to read: decoded, its control characters made visible.
std::string decodedOr(const http::Headers& h, std::string_view name, std::string_view fallback) {
  auto value = QueryUnescapeStrict(h.Get(name));
  return value && !TrimSpace(*value).empty() ? ReplaceControlChars(*value) : std::string(fallback);
}

AuthRequest readAuthRequest(PeerServer::State& s, const http::Request& req) {
  const http::Headers& h = req.headers;
  AuthRequest r;
  r.senderName = decodedOr(h, "X-Sender-Name", "Unknown Device");
  r.platform = model::parsePlatform(h.Get("X-Sender-Platform"));
  r.host = ResolveSenderHost(req.remoteAddress, h.Get("X-Sender-Host"), s.env.View()->system,
                             s.env.Resolver());
  r.consent = ConsentKey(req.peerFingerprint, req.remoteAddress);
  r.address = ConsentHost(req.remoteAddress);
  r.fingerprint = req.peerFingerprint;
  r.port = ParsePeerPort(h.Get("X-Sender-Port"));
  r.fileName = decodedOr(h, "X-Filename", "file");
  // From the header as it came, as the upload reads it: decoding the decoded name again would
  // turn an encoded "+" into a blank and look for another file.
  r.storedName = ReceivedFileName(h.Get("X-Filename"));
  r.fileSize = decimal(h.Get("X-Filesize"));
  r.pin = h.Get("X-Verification-PIN");
  if (r.pin.empty()) r.pin = "000000";
  r.precheck = h.Get("X-Supports-Precheck") == "1";
  r.sha256 = std::string(TrimSpace(h.Get("X-File-SHA256")));
  r.captureMs = decimal(TrimSpace(h.Get("X-Exif-Timestamp")));
  r.make = QueryUnescapeStrict(h.Get("X-Camera-Make")).value_or("");
  r.model = QueryUnescapeStrict(h.Get("X-Camera-Model")).value_or("");
  const PeerFeatures features = ParseFeatures(h.Get(kFeaturesHeader));
  r.digestOnDemand = features.digestOnDemand && s.options.features.digestOnDemand;
  if (features.batch && s.options.features.batch) r.batch = ParseBatchRequest(h, r.fileSize);
  r.ifApproved = TrimSpace(h.Get(kIfApprovedHeader)) == "1";
  return r;
}

model::PeerDevice senderPeer(const AuthRequest& r, int64_t nowMs) {
  model::PeerDevice peer;
  peer.id = fmt::format("{}:{}", r.host, r.port);
  peer.name = r.senderName;
  peer.host = r.host;
  peer.port = r.port;
  peer.platform = r.platform;
  peer.platformLabel = std::string(model::Label(r.platform));
  peer.isOnline = true;
  peer.isTrusted = false;
  peer.lastSeen = nowMs;
  return peer;
}

model::IncomingTransferRequest incoming(const AuthRequest& r, std::string id) {
  model::IncomingTransferRequest in;
  in.id = std::move(id);
  in.senderName = r.senderName;
  in.senderPlatform = r.platform;
  in.platformLabel = std::string(model::Label(r.platform));
  in.senderHost = r.address;
  in.senderFingerprint = r.fingerprint;
  in.senderShortFingerprint = ShortFingerprint(r.fingerprint);
  in.fileName = r.fileName;
  in.fileSize = r.fileSize;
  in.formattedSize = model::FormatFileSize(r.fileSize);
  in.verificationPin = r.pin;
  if (r.batch.declaration) {
    const BatchDeclaration& d = *r.batch.declaration;
    model::IncomingBatch batch{d.count, d.bytes, model::FormatFileSize(d.bytes), {}};
    // Shown as file names are stored: no folders, no control characters, no hidden dot.
    for (const auto& name : d.names) batch.names.push_back(dedup::CleanDesiredFileName(name));
    in.batch = std::move(batch);
  }
  return in;
}

// Refuses a file the receive folder cannot take, before anyone is asked or a byte comes: too
// little free space for the declared size, or a folder that cannot be written. The answer is the
// plain decline, with why in headers that peers speaking only the plain protocol ignore; this
// device's user reads why in the receive banner. False when the file may come.
bool refusedForRoom(PeerServer::State& s, const AuthRequest& r,
                    const std::optional<std::string>& folder, http::ResponseWriter& w) {
  if (!folder) return false;
  const std::optional<FolderSpace> space = s.folderSpace(*folder);
  if (!space) return false;
  std::string why;
  if (!space->writable) {
    w.SetHeader(std::string(kDeclineReasonHeader), std::string(kDeclineReasonReadOnly));
    why = fmt::format("Cannot save {} from {}: {} is read-only", r.fileName, r.senderName, *folder);
  } else if (auto short_ = CheckFreeSpace(r.fileSize, *space)) {
    w.SetHeader(std::string(kDeclineReasonHeader), std::string(kDeclineReasonNoSpace));
    w.SetHeader(std::string(kSpaceHeader), FormatSpaceShortfall(*short_));
    why = fmt::format("Not enough space for {} from {} (needs {}, {} free)", r.fileName,
                      r.senderName, model::FormatFileSize(short_->needed),
                      model::FormatFileSize(short_->available));
  } else {
    return false;
  }
  s.report(s.callbacks.onTransferProgress, model::ProgressFailed(r.fileName, 0, r.fileSize, why));
  WriteShortText(w, 403, "DECLINED");
  return true;
}

// The answer to an approved request: 208 when the receive folder holds the file already. An
// upload that follows may go only to the folder the request found (folderAtRequest).
void approve(PeerServer::State& s, const AuthRequest& r,
             const std::optional<FolderIdentity>& folderAtRequest, http::ResponseWriter& w) {
  const auto folder = r.precheck ? s.receiveFolder() : std::nullopt;
  if (r.precheck && (!r.sha256.empty() || r.captureMs > 0)) {
    auto found = folder ? dedup::PrecheckDuplicate(*folder, r.storedName, r.fileSize, r.sha256,
                                                   r.captureMs, r.make, r.model)
                        : dedup::DestinationResult{};
    if (found.outcome == dedup::kOutcomeExactDuplicate ||
        found.outcome == dedup::kOutcomeConvertedDuplicate) {
      s.report(s.callbacks.onTransferProgress,
               model::ProgressDone(
                   r.fileName, r.fileSize,
                   fmt::format("Skipped duplicate from {} (0 bytes transferred)", r.senderName)));
      return WriteShortText(w, 208, "DUPLICATE:" + found.message);
    }
  }
  // The user may have taken a while; the disk may have filled meanwhile.
  if (refusedForRoom(s, r, folder ? folder : s.receiveFolder(), w)) return;
  // Only now, with the sender allowed, may it learn that a file of this name and size is here:
  // exactly when the digest could find it a duplicate.
  if (r.precheck && r.digestOnDemand && r.sha256.empty() && folder &&
      dedup::PrecheckNeedsDigest(*folder, r.storedName, r.fileSize)) {
    w.SetHeader(std::string(kDigestWantedHeader), std::string(kDigestWantedSha256));
  }
  s.folderPins.Pin(r.consent, folderAtRequest);
  s.auth.Grant(r.consent);
  WriteShortText(w, 200, "ACCEPTED");
}

// A 403 that the user did not decide says why, in a header that peers speaking only the plain
// protocol ignore, so that our own sender and the portal never read silence as a decline.
void writeUndecided(http::ResponseWriter& w, std::string_view reason) {
  w.SetHeader(std::string(kDeclineReasonHeader), std::string(reason));
  WriteShortText(w, 403, "DECLINED");
}

}  // namespace

void handleAuthRequest(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  if (req.method != "POST") return http::Error(w, "Method not allowed", 405);
  const AuthRequest r = readAuthRequest(s, req);
  // The folder as the user sees it while deciding, before any wait.
  const auto folder = s.receiveFolder();
  const std::optional<FolderIdentity> folderAtRequest =
      folder ? IdentifyFolder(*folder) : std::nullopt;
  // A browser (the Web Drop page) is a browser peer, as on /transfer: it has no peer server that
  // an "address:port" entry would promise.
  if (req.headers.Has("User-Agent")) {
    registerWebClient(s, req, r.senderName);
  } else {
    s.report(s.callbacks.onPeerDiscovered, senderPeer(r, s.env.WallNowMs()));
  }
  // A file of a batch the user let come; past its count or bytes it is asked for as any other.
  if (!r.batch.id.empty() &&
      s.auth.TakeBatchFile(r.consent, r.batch.id, r.storedName, r.fileSize)) {
    return approve(s, r, folderAtRequest, w);
  }
  const auto& declared = r.batch.declaration;
  if (s.auth.MaySend(r.consent)) {
    if (declared) {
      s.auth.OpenBatch(r.consent, r.batch.id, *declared);
      (void)s.auth.TakeBatchFile(r.consent, r.batch.id, r.storedName, r.fileSize);
    }
    return approve(s, r, folderAtRequest, w);
  }
  // The sender asks its one question itself, when it is ready for the answer.
  if (r.ifApproved) return writeUndecided(w, kDeclineReasonNotApproved);
  // Nobody is asked about a file that cannot be stored.
  if (refusedForRoom(s, r, folder, w)) return;

  auto held = s.auth.Hold(r.consent, s.env.WallNowMs(), r.batch.id, declared);
  // Over the bounds of held requests (limits.h): declined without asking, so that a flood of
  // requests never reaches the user.
  if (!held) return writeUndecided(w, kDeclineReasonBusy);
  s.report(s.callbacks.onTransferRequested, incoming(r, held->id()));
  const auto outcome = held->Wait(req.StopToken(), s.options.authHold);
  const std::string id = held->id();
  held.reset();
  s.report(s.callbacks.onTransferRequestEnded, id, outcome);
  switch (outcome) {
    case TransferAuth::Outcome::kAccepted:
      // The accepted batch counts this, its first file; the accept let nothing else in.
      if (declared) (void)s.auth.TakeBatchFile(r.consent, r.batch.id, r.storedName, r.fileSize);
      return approve(s, r, folderAtRequest, w);
    case TransferAuth::Outcome::kDeclined:
      return WriteShortText(w, 403, "DECLINED");
    case TransferAuth::Outcome::kExpired:
    case TransferAuth::Outcome::kAbandoned:
      return writeUndecided(w, kDeclineReasonNoAnswer);
  }
}

}  // namespace lumodesk::sync
