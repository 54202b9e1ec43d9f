// POST /transfer: one file per request, from a host that may send. The body streams into a hidden
// staging file in the receive folder (inside the kernel where it can); the duplicate rules then
// decide where it goes, and it is placed there without replacing anything.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/clock.h"
#include "core/dirs.h"
#include "core/path.h"
#include "core/text.h"
#include "core/writeback.h"
#include "dedup/dedup.h"
#include "model/file_item.h"
#include "model/transfer_rate.h"
#include "sync/net/peer_features.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_server/free_space.h"
#include "sync/peer_server/peer_server_state.h"
#include "sync/peer_server/receive.h"
#include "sync/peer_server/receive_folder.h"

namespace lumodesk::sync {

namespace {

// Another upload may take the chosen name between the choice and the placement; the choice is
// made again this many times before the upload fails.
constexpr int kMaxPlacementTries = 8;

// X-Filesize, else a positive Content-Length; below 1 means undeclared.
int64_t declaredSize(const http::Request& req) {
  int64_t size = ParseDecimal<int64_t>(req.headers.Get("X-Filesize")).value_or(0);
  if (size < 1 && req.contentLength && *req.contentLength > 0 &&
      *req.contentLength <= static_cast<uint64_t>(INT64_MAX)) {
    size = static_cast<int64_t>(*req.contentLength);
  }
  return size;
}

// One upload's reports and answers.
class Upload {
 public:
  Upload(PeerServer::State& s, http::ResponseWriter& w, std::string fileName, std::string sender,
         int64_t declared)
      : s_(s),
        w_(w),
        fileName_(std::move(fileName)),
        sender_(std::move(sender)),
        declared_(declared) {}

  // What our own senders add: the upload's place in their batch, the id their cancel names, and
  // whether the answer may name whose cancel ended it.
  void setBatch(std::optional<BatchPlace> batch) { batch_ = batch; }
  void setLocalId(std::string id) { localId_ = std::move(id); }
  void setOurs(bool ours) { ours_ = ours; }

  void progress(int64_t received, int64_t total, double fraction, std::string message) {
    s_.report(s_.callbacks.onTransferProgress,
              annotate(model::ProgressUnderWay(fileName_, received, total, fraction,
                                               std::move(message), rate_),
                       true));
  }
  void started() { progress(0, declared_, 0, fmt::format("Receiving from {}...", sender_)); }
  // A report of bytes received so far, unless one went out less than the interval ago.
  void received(int64_t count) {
    if (!s_.callbacks.onTransferProgress) return;
    const auto now = s_.now();
    rate_.Update(now, count);
    if (now - lastReport_ < s_.options.progressInterval) return;
    lastReport_ = now;
    const int64_t total = declared_ >= 1 ? declared_ : count;
    const double fraction =
        total >= 1 ? static_cast<double>(count) / static_cast<double>(total) : 0;
    progress(
        count, total, fraction,
        fmt::format("Receiving from {} ({}%)...", sender_, static_cast<int64_t>(100 * fraction)));
  }
  void startClock() {
    lastReport_ = s_.now();
    rate_.Start(lastReport_);
  }

  // Removes the staging file (when there is one), reports why and answers with the status.
  void fail(const std::string& staging, int64_t received, std::string_view why, int status,
            std::string_view answer) {
    if (!staging.empty()) ::unlink(staging.c_str());
    // The share of the declared size that arrived before the failure; none when undeclared.
    s_.report(s_.callbacks.onTransferProgress,
              annotate(model::ProgressFailed(fileName_, received, declared_,
                                             fmt::format("Transfer interrupted: {}", why)),
                       false));
    http::Error(w_, answer, status);
  }

  // Ended by a cancel before the file was placed: nothing of it stays.
  void cancelled(const std::string& staging, int64_t received, bool bySender) {
    if (!staging.empty()) ::unlink(staging.c_str());
    const std::string message =
        bySender ? fmt::format("Cancelled by {}", sender_) : std::string("Cancelled");
    s_.report(s_.callbacks.onTransferProgress,
              annotate(model::ProgressCancelled(fileName_, received, declared_, message), false));
    if (ours_) {
      w_.SetHeader(std::string(kCancelledHeader),
                   std::string(bySender ? kCancelledBySender : kCancelledByReceiver));
    }
    http::Error(w_, "Transfer cancelled", 409);
  }

  void done(const model::FileItem& item) {
    s_.report(s_.callbacks.onFileReceived, item, sender_);
    model::TransferProgress p =
        model::ProgressDone(item.name, item.size, fmt::format("Received from {}", sender_));
    p.filePath = item.path;
    s_.report(s_.callbacks.onTransferProgress, annotate(std::move(p), false));
    WriteShortText(w_, 200, "OK");
  }

  int64_t declared() const { return declared_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& sender() const { return sender_; }

 private:
  // The batch place on every record; the id only while a cancel can still stop the upload.
  model::TransferProgress annotate(model::TransferProgress p, bool cancellable) const {
    if (batch_) {
      p.fileIndex = batch_->index;
      p.fileCount = batch_->count;
    }
    if (cancellable) p.transferId = localId_;
    return p;
  }

  PeerServer::State& s_;
  http::ResponseWriter& w_;
  const std::string fileName_;
  const std::string sender_;
  const int64_t declared_;
  std::chrono::steady_clock::time_point lastReport_{};
  model::TransferRate rate_;
  std::optional<BatchPlace> batch_;
  std::string localId_;
  bool ours_ = false;
};

// Ends the upload's entry on every way out of the handler.
struct UploadEntry {
  UploadRegistry& registry;
  std::string localId;
  ~UploadEntry() { registry.End(localId); }
};

// Tells our senders that the disk is too full for the file, on the plain failure answer.
void noSpace(http::ResponseWriter& w, const SpaceShortfall& short_) {
  w.SetHeader(std::string(kDeclineReasonHeader), std::string(kDeclineReasonNoSpace));
  w.SetHeader(std::string(kSpaceHeader), FormatSpaceShortfall(short_));
}

// The receive banner's reason, after "Transfer interrupted: ".
std::string spaceText(const SpaceShortfall& short_) {
  return fmt::format("not enough space (needs {}, {} free)", model::FormatFileSize(short_.needed),
                     model::FormatFileSize(short_.available));
}

// The item of a stored or existing file; fallbackSize and the current time when it cannot be
// looked up.
model::FileItem itemFor(const std::string& path, std::string name, int64_t fallbackSize) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  return model::BuildFileItem(path, name, known ? st.st_size : fallbackSize,
                              known ? MtimeMs(st) : NowMs(), false);
}

}  // namespace

void handleTransfer(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  if (req.method != "POST") return http::Error(w, "Method not allowed", 405);
  // Nothing reaches the disk without the user's consent: the connection's own address must have
  // been trusted or approved, or just answered "go ahead", through /auth/request; a device that
  // proved its key, that key.
  const std::string consent = ConsentKey(req.peerFingerprint, req.remoteAddress);
  if (!s.auth.MayUpload(consent)) return WriteShortText(w, 403, "DECLINED");
  // A batch the user let come must not lapse while one of its files, however large, is arriving.
  struct UploadRunning {
    TransferAuth& auth;
    const std::string& host;
    ~UploadRunning() { auth.UploadEnded(host); }
  } running{s.auth, consent};
  s.auth.UploadStarted(consent);

  auto decodedName = QueryUnescapeStrict(req.headers.Get("X-Sender-Name"));
  std::string sender = decodedName && !TrimSpace(*decodedName).empty()
                           ? ReplaceControlChars(*decodedName)
                           : std::string("Device");
  // Browsers always send a User-Agent and the program's own client never does: a device that
  // just sent a file must not turn into a browser peer, which sends would only offer files to.
  if (req.headers.Has("User-Agent")) registerWebClient(s, req, sender);

  Upload up(s, w, ReceivedFileName(req.headers.Get("X-Filename")), std::move(sender),
            declaredSize(req));
  // Only a sender that names our extensions gives its upload an id and a batch place.
  const bool ours = req.headers.Has(kFeaturesHeader);
  std::string senderId;
  if (ours) {
    up.setOurs(true);
    up.setBatch(ParseBatch(req.headers.Get(kBatchHeader)));
    if (ValidTransferId(req.headers.Get(kTransferIdHeader)))
      senderId = req.headers.Get(kTransferIdHeader);
  }
  const std::optional<std::string> localId = s.uploads.Begin(consent, senderId);
  if (!localId) return up.cancelled("", 0, true);
  UploadEntry entry{s.uploads, *localId};
  up.setLocalId(*localId);
  auto cancelledNow = [&]() -> std::optional<bool> {
    const auto state = s.uploads.StateOf(*localId);
    if (state == UploadRegistry::State::kCancelledBySender) return true;
    if (state == UploadRegistry::State::kCancelledByReceiver) return false;
    return std::nullopt;
  };
  const std::optional<std::string> folder = s.receiveFolder();
  if (folder) (void)MakeDirAll(*folder, 0755);  // a failure shows as the staging failure
  up.started();

  // Every failure from here on is reported, so that the banner on this side never stays at
  // "Receiving from ..." for an upload that has ended.
  if (folder && !s.folderPins.Allows(consent, *folder)) {
    return up.fail(
        "", 0,
        fmt::format("receive folder {}: not the folder the transfer was accepted for", *folder),
        500, "Failed to create staging file");
  }
  // Checked again since the request: other uploads, or anything else, may have filled the disk.
  // The plain answers stay what a full or read-only disk gives; the headers tell our senders why.
  const std::optional<FolderSpace> space = folder ? s.folderSpace(*folder) : std::nullopt;
  if (space && !space->writable) {
    w.SetHeader(std::string(kDeclineReasonHeader), std::string(kDeclineReasonReadOnly));
    return up.fail("", 0, fmt::format("{} is read-only", *folder), 500,
                   "Failed to create staging file");
  }
  if (auto short_ = space ? CheckFreeSpace(up.declared(), *space) : std::nullopt) {
    noSpace(w, *short_);
    return up.fail("", 0, spaceText(*short_), 500, "Write error");
  }
  Result<StagingFile> staged = Fail("no receive folder");
  if (folder) staged = CreateStagingFile(*folder);
  if (!staged) {
    if (staged.error().message.ends_with(": read-only file system") ||
        staged.error().message.ends_with(": permission denied")) {
      w.SetHeader(std::string(kDeclineReasonHeader), std::string(kDeclineReasonReadOnly));
    }
    return up.fail("", 0, staged.error().message, 500, "Failed to create staging file");
  }
  const std::string staging = staged->path;

  int64_t received = 0;
  WritebackBehind writeback(staged->fd.get());
  up.startClock();
  for (;;) {
    const http::FileRead got = req.ReadToFile(staged->fd.get(), kReceiveMoveBytes);
    if (got.writeError == ENOSPC || got.writeError == EDQUOT) {
      // The disk filled while the body came (the size declared too small, or others writing).
      // The staging file goes first, so that the free space told is what the sender could use.
      ::unlink(staging.c_str());
      const auto now = s.folderSpace(*folder);
      const SpaceShortfall short_{SpaceNeeded(std::max<int64_t>(up.declared(), received + 1)),
                                  now ? now->available : 0};
      noSpace(w, short_);
      // The receive banner keeps the system's own words for it, as for any failed write.
    }
    if (got.writeError != 0) {
      return up.fail(staging, received, SysErrorText("write", staging, got.writeError), 500,
                     "Write error");
    }
    if (!got.read) {
      // A sender that cancelled cuts its connection right after.
      if (auto bySender = cancelledNow()) return up.cancelled(staging, received, *bySender);
      return up.fail(staging, received, got.read.error().message, 400, "Transfer interrupted");
    }
    if (got.bytes == 0) break;
    received += static_cast<int64_t>(got.bytes);
    writeback.Wrote(received);
    if (auto bySender = cancelledNow()) return up.cancelled(staging, received, *bySender);
    up.received(received);
  }
  // From here the file is placed whatever cancel comes; one that came first wins.
  if (s.uploads.Seal(*localId) != UploadRegistry::State::kSealed) {
    return up.cancelled(staging, received, cancelledNow().value_or(false));
  }
  // On the disk before it takes its name and is reported received: a crash or a power cut after
  // "Received" must not leave an empty or torn file under that name.
  const auto& syncFile = s.options.syncFile;
  if (int err = syncFile ? syncFile(staged->fd.get()) : SyncFileToDisk(staged->fd.get());
      err != 0) {
    return up.fail(staging, received, SysErrorText("sync", staging, err), 500,
                   "Failed to finalize staging file");
  }
  if (int err = staged->fd.close(); err != 0) {
    return up.fail(staging, received, SysErrorText("close", staging, err), 500,
                   "Failed to finalize staging file");
  }

  for (int tries = 1;; ++tries) {
    auto dest = dedup::ResolveDestination(staging, *folder, up.fileName(), up.sender());
    if (!dest) {
      return up.fail(staging, received, dest.error().message, 500, "Failed to save received file");
    }
    if (dest->outcome == dedup::kOutcomeExactDuplicate ||
        dest->outcome == dedup::kOutcomeConvertedDuplicate) {
      ::unlink(staging.c_str());
      const std::string base = BaseName(dest->duplicateOf);
      const std::string name = dest->outcome == dedup::kOutcomeExactDuplicate
                                   ? base + " (Duplicate Skipped)"
                                   : fmt::format("{} ({})", base, dest->message);
      return up.done(itemFor(dest->duplicateOf, name, 0));
    }
    bool taken = false;
    auto moved = moveFileSafely(staging, dest->finalPath, &taken, syncFile);
    if (moved) {
      // The name too, before the file is reported: a crash soon after "Received" must not leave
      // it under the staging name, which the next start sweeps away. A folder that cannot be
      // synced keeps nothing that might vanish: the placed file goes again and the upload fails.
      const std::string placedIn = DirName(dest->finalPath);
      const auto& syncFolder = s.options.syncFolder;
      if (int err = syncFolder ? syncFolder(placedIn) : SyncFolderToDisk(placedIn); err != 0) {
        ::unlink(dest->finalPath.c_str());
        return up.fail("", received, SysErrorText("sync", placedIn, err), 500,
                       "Failed to save received file");
      }
      return up.done(itemFor(dest->finalPath, BaseName(dest->finalPath), received));
    }
    if (!taken || tries == kMaxPlacementTries) {
      return up.fail(staging, received, moved.error().message, 500, "Failed to save received file");
    }
  }
}

void handleCancel(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  if (req.method != "POST") return http::Error(w, "Method not allowed", 405);
  const std::string id = req.headers.Get(kTransferIdHeader);
  if (!ValidTransferId(id)) return http::Error(w, "Missing transfer id", 400);
  // Only the sender of the upload may cancel it: the key it proved over TLS, else its address.
  if (!s.uploads.CancelBySender(ConsentKey(req.peerFingerprint, req.remoteAddress), id))
    return http::Error(w, "Transfer not found", 404);
  WriteShortText(w, 200, "OK");
}

}  // namespace lumodesk::sync
