// The manager's recent transfers: what each send and receive ended with, newest first, kept in
// history.json beside the settings file.
#include <mutex>

#include "core/path.h"
#include "core/random.h"
#include "sync/manager/manager.h"
#include "sync/peer_client/peer_send.h"

namespace lumodesk::sync {

void Manager::loadHistory() {
  historyPath_ = HistoryPath(settingsPath_);
  history_ = LoadHistory(historyPath_);
  // A hand-edited file may leave IDs out or repeat them; the page tells entries apart by ID.
  std::set<std::string> ids;
  for (auto& r : history_) {
    if (r.id.empty() || !ids.insert(r.id).second) r.id = NewUUID();
    ids.insert(r.id);
  }
  // Not 0: a page still open from an earlier run has seen that run's versions, which counted up
  // from its own start, so a version made of this start's time is one it has not seen.
  historyVersion_ = nowMs();
}

Manager::HistoryView Manager::History() const {
  std::shared_lock lock(mu_);
  return {historyVersion_, history_};
}

void Manager::recordTransfer(TransferRecord record) {
  record.id = NewUUID();
  record.time = nowMs();
  {
    std::unique_lock lock(mu_);
    AddTransferRecord(history_, std::move(record));
    ++historyVersion_;
    historyDirty_ = true;
    if (historyWriting_) return;  // that thread writes this change too
    historyWriting_ = true;
  }
  writeHistory();
}

void Manager::writeHistory() {
  for (;;) {
    std::vector<TransferRecord> list;
    {
      std::unique_lock lock(mu_);
      if (!historyDirty_) {
        historyWriting_ = false;
        return;
      }
      historyDirty_ = false;
      list = history_;
    }
    // A failed write keeps the list for this run; the next change tries again.
    (void)SaveHistory(historyPath_, list);
  }
}

void Manager::recordSend(const model::PeerDevice& peer, const std::string& path, const Status& sent,
                         const SendAsk& ask, const model::TransferProgress& last) {
  TransferRecord r;
  r.direction = kHistorySend;
  r.outcome = sent ? (ask.skipped ? kOutcomeSkipped : kOutcomeSent)
                   : (ask.declined ? kOutcomeDeclined : kOutcomeFailed);
  r.fileName = BaseName(path);
  r.path = path;
  r.size = last.totalBytes;
  r.peerId = peer.id;
  r.peerName = peer.name;
  r.peerFingerprint = peer.fingerprint;
  // The file's own last record, when it ended with one; some failures end without.
  r.message = !sent && !last.isError ? sent.error().message : last.message;
  recordTransfer(std::move(r));
}

void Manager::recordReceive(const model::FileItem& item, const std::string& senderName) {
  TransferRecord r;
  r.direction = kHistoryReceive;
  // A duplicate is reported under the copy already here, its name marked as such.
  r.outcome = item.name == BaseName(item.path) ? kOutcomeReceived : kOutcomeDuplicate;
  r.fileName = item.name;
  r.path = item.path;
  r.size = item.size;
  r.peerName = senderName;
  recordTransfer(std::move(r));
}

}  // namespace lumodesk::sync
