// The manager's send jobs: selection, the sequential job to one device, the parallel job to
// several, staging for browser peers, and the removal of sources in move mode.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "core/path.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"
#include "sync/manager/send_errors.h"
#include "sync/manager/send_summary.h"
#include "sync/manager/source_removal.h"
#include "sync/net/peer_batch.h"
#include "sync/peer_client/peer_send.h"

namespace lumodesk::sync {

namespace {

// The batch declared by a file that may ask the peer's user: the files of the job not yet sent,
// listed in the order given, that file first. A batch only when they are two or more.
SendBatch declaredBatch(const std::string& id, const std::vector<std::string>& paths,
                        std::span<const size_t> order) {
  SendBatch batch{.id = id};
  if (order.size() < 2) return batch;
  batch.declare = true;
  batch.count = static_cast<int64_t>(order.size());
  for (size_t i : order) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0 && st.st_size > 0) batch.bytes += st.st_size;
    if (batch.names.size() < kMaxBatchNamesShown) batch.names.push_back(BaseName(paths[i]));
  }
  return batch;
}

}  // namespace

struct Manager::SendJob {
  std::vector<model::PeerDevice> peers;  // native peers, in request order
  std::vector<std::string> paths;
  bool move = false;
  int webPeers = 0;
  std::string label;
  PeerClient client;
  std::string id;  // the transferId of its records
  std::shared_ptr<std::stop_source> cancel = std::make_shared<std::stop_source>();
};

Status Manager::SendFilesToPeersWithOptions(const std::vector<std::string>& peerIds,
                                            const std::vector<std::string>& filePaths,
                                            bool deleteSource) {
  if (peerIds.empty() || filePaths.empty()) return Fail(kErrSelectDeviceAndFile);
  auto job = std::make_shared<SendJob>();
  std::vector<model::PeerDevice> web;
  {
    std::shared_lock lock(mu_);
    std::vector<std::string> matched;
    for (const auto& id : peerIds) {
      if (std::find(matched.begin(), matched.end(), id) != matched.end()) continue;
      auto it = std::find_if(peers_.begin(), peers_.end(), [&](auto& p) { return p.id == id; });
      if (it == peers_.end()) continue;
      matched.push_back(id);
      (IsBrowserPeer(*it) ? web : job->peers).push_back(*it);
    }
  }
  if (job->peers.empty() && web.empty()) return Fail(kErrNoMatchingPeers);
  {
    // A new send: the words of an earlier failure no longer apply.
    std::unique_lock lock(mu_);
    sendError_.reset();
    retry_.reset();
  }
  job->client = client();
  job->paths = filePaths;
  job->webPeers = static_cast<int>(web.size());
  const int files = static_cast<int>(filePaths.size());
  const int natives = static_cast<int>(job->peers.size());

  if (!web.empty()) {
    for (const auto& path : filePaths) server_->AddSharedFile(path);
    if (natives == 0) {
      // Nothing moves now: a browser fetches the files when its user asks.
      setProgress(
          model::ProgressDone(BaseName(filePaths.back()), 0, StagedMessage(files, job->webPeers)));
      return {};
    }
  }
  // A browser peer fetches the files later, if ever: nothing counts as delivered to it.
  job->move = deleteSource && web.empty();

  job->label = SendLabel(filePaths);
  {
    std::unique_lock lock(mu_);
    job->id = fmt::format("s{}", nextJob_++);
    sendJobs_[job->id] = job->cancel;
  }
  if (natives == 1 && web.empty()) {
    tasks_.Spawn([this, job](std::stop_token stop) { runJob(job, stop); });
    return {};
  }
  model::TransferProgress first = model::ProgressUnderWay(
      job->label, 0, 0, 0,
      fmt::format("Sending {} file(s) to {} devices in parallel...", files, natives));
  first.transferId = job->id;
  setProgress(first);
  tasks_.Spawn([this, job](std::stop_token stop) { runJob(job, stop); });
  return {};
}

void Manager::runJob(const std::shared_ptr<SendJob>& job, std::stop_token stop) {
  std::stop_callback forward(stop, [&job] { job->cancel->request_stop(); });
  const std::stop_token mine = job->cancel->get_token();
  if (job->peers.size() == 1 && job->webPeers == 0) {
    sendSequential(*job, mine);
  } else {
    sendParallel(*job, mine);
  }
  bool endCancelled = false;
  {
    std::unique_lock lock(mu_);
    sendJobs_.erase(job->id);
    // A cancel the user asked for; the shutdown's stop leaves the records alone.
    endCancelled = mine.stop_requested() && !stop.stop_requested() &&
                   !(sendProgress_ && sendProgress_->isCancelled);
  }
  // Stopped between two files, or with several devices: the job's banner says so.
  if (endCancelled) setProgress(model::ProgressCancelled(job->label, 0, 0, "Cancelled"));
}

Status Manager::CancelTransfer(std::string_view direction, std::string_view transferId) {
  if (direction == "receive") {
    if (!server_->CancelUpload(transferId)) return Fail(kErrTransferEnded);
    return {};
  }
  std::shared_ptr<std::stop_source> cancel;
  {
    std::shared_lock lock(mu_);
    auto it = sendJobs_.find(std::string(transferId));
    if (it != sendJobs_.end()) cancel = it->second;
  }
  // The sends under way tell their peers from their stop callbacks, on this thread, briefly.
  if (!cancel || !cancel->request_stop()) return Fail(kErrTransferEnded);
  return {};
}

void Manager::setProgress(const model::TransferProgress& progress) {
  {
    std::unique_lock lock(mu_);
    transferProgress_ = progress;
    sendProgress_ = progress;
  }
  notify();
}

void Manager::setSendError(model::SendError error, RetryJob retry) {
  {
    std::unique_lock lock(mu_);
    sendError_ = std::move(error);
    if (retry.paths.empty() || retry.peerIds.empty()) {
      retry_.reset();
    } else {
      retry_ = std::move(retry);
    }
  }
  notify();
}

Status Manager::RetrySend() {
  std::optional<RetryJob> retry;
  {
    std::shared_lock lock(mu_);
    if (sendError_ && sendError_->canRetry) retry = retry_;
  }
  if (!retry) return Fail("nothing to send again");
  return SendFilesToPeersWithOptions(retry->peerIds, retry->paths, retry->move);
}

void Manager::sendSequential(const SendJob& job, std::stop_token stop) {
  const model::PeerDevice& peer = job.peers.front();
  const size_t count = job.paths.size();
  // Each file's end, written by the thread that sent it and read after every thread is done.
  struct FileEnd {
    bool attempted = false;
    bool sent = false;
    std::string error;
    SendFailure failure;
    // The file's latest record, or the removal notice made of it.
    model::TransferProgress last;
  };
  std::vector<FileEnd> ends(count);
  std::atomic<int> removed{0};
  // Whether the peer refused the file only because it would have had to ask its user (asked so
  // by the lanes): then the file is as if never tried.
  // One question for the files of the job, to a peer that speaks of batches: a file that may ask
  // declares those not sent yet, so that a question, whenever one comes, covers all of them; the
  // files under way at once only name the batch.
  const std::string batchId = count >= 2 ? NewBatchId() : std::string();
  // The user declined the whole batch: nothing more is asked. Lanes send too, though never a
  // file that declares the batch.
  std::atomic<bool> batchDeclined{false};
  auto sendOne = [&](size_t i, bool ifApproved, std::span<const size_t> declared = {}) {
    FileEnd& end = ends[i];
    end.attempted = true;
    const int64_t fileCount = count >= 2 ? static_cast<int64_t>(count) : 0;
    const SendBatch batch = declaredBatch(batchId, job.paths, declared);
    SendAsk ask{.ifApproved = ifApproved,
                .fileIndex = fileCount > 0 ? static_cast<int64_t>(i) + 1 : 0,
                .fileCount = fileCount,
                .batch = batchId.empty() ? nullptr : &batch};
    // This file's records only; SendFile reports on this thread.
    auto sent = SendFile(
        job.client, job.paths[i], peer,
        [this, &end, &job, &ask](const model::TransferProgress& p) {
          end.last = p;
          model::TransferProgress shown = p;
          shown.fileIndex = ask.fileIndex;
          shown.fileCount = ask.fileCount;
          if (!p.isCompleted && !p.isError) shown.transferId = job.id;
          setProgress(shown);
        },
        stop, &ask);
    if (ask.notApproved) {
      end = FileEnd{};
      return true;
    }
    if (ask.batchDeclined) batchDeclined = true;
    if (!stop.stop_requested()) recordSend(peer, job.paths[i], sent, ask, end.last);
    if (!sent) {
      // The banner's text when the file ended with one; some failures end without a record.
      end.error = end.last.isError ? end.last.message : sent.error().message;
      end.failure = ask.failure;
      return false;
    }
    end.sent = true;
    if (!job.move || !safeRemoveSourceFile(job.paths[i])) return false;
    ++removed;
    {
      std::unique_lock lock(mu_);
      ++sourceFilesVersion_;
    }
    end.last.message = fmt::format("Moved to {} (removed from this device)", peer.name);
    setProgress(end.last);
    return false;
  };
  auto laneSized = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || st.st_size <= kLaneFileBytes;
  };

  // One file at a time until one has gone through; then, to one of our own devices, which keeps
  // connections and answers at once when asked to answer only if approved, several at once: the
  // host is approved by then. Should the approval run out meanwhile, the peer refuses the lanes'
  // files without asking its user, no lane takes another, and the files not sent go one at a time
  // again, the first of them asking the user once; with that accepted, the lanes start again.
  std::vector<size_t> pending(count);
  for (size_t i = 0; i < count; ++i) pending[i] = i;
  size_t at = 0;
  bool lanesRan = false;
  while (at < pending.size()) {
    if (stop.stop_requested()) return;
    const size_t first = pending[at];
    sendOne(first, false, std::span<const size_t>(pending).subspan(at));
    ++at;
    if (batchDeclined) {
      // Declined with all the files it declared: they end as it did, without asking again.
      for (; at < pending.size(); ++at) {
        FileEnd& end = ends[pending[at]];
        end.attempted = true;
        end.error = ends[first].error;
        end.last = model::ProgressFailed(BaseName(job.paths[pending[at]]), 0, 0, end.error);
      }
      break;
    }
    if (!ends[first].sent || pending.size() - at < 2) continue;
    const PeerFeatures agreed = KnownFeatures(job.client, peer).value_or(PeerFeatures{});
    if (!agreed.keepAlive || !agreed.ifApproved ||
        !std::all_of(pending.begin() + static_cast<std::ptrdiff_t>(at), pending.end(),
                     [&](size_t i) { return laneSized(job.paths[i]); })) {
      continue;
    }
    const std::vector<size_t> rest(pending.begin() + static_cast<std::ptrdiff_t>(at),
                                   pending.end());
    std::atomic<size_t> cursor{0};
    std::atomic<bool> refused{false};
    auto lane = [&] {
      for (size_t k; !stop.stop_requested() && !refused && (k = cursor++) < rest.size();) {
        if (sendOne(rest[k], true)) refused = true;
      }
    };
    std::vector<std::thread> others;
    for (size_t k = 1; k < kSendLanes; ++k) others.emplace_back(lane);
    lane();
    for (auto& t : others) t.join();
    lanesRan = true;
    pending.clear();
    at = 0;
    for (size_t i : rest) {
      if (!ends[i].attempted) pending.push_back(i);
    }
  }
  // The banner ends on the last file's own record, as when the files go one by one.
  if (lanesRan && !stop.stop_requested() && ends.back().attempted) setProgress(ends.back().last);
  if (stop.stop_requested()) return;

  {
    // The words for what did not arrive, and what a retry sends: the failed files that can go.
    int failedFiles = 0;
    const FileEnd* first = nullptr;
    RetryJob retry{{peer.id}, {}, job.move};
    for (size_t i = 0; i < count; ++i) {
      if (!ends[i].attempted || ends[i].sent) continue;
      ++failedFiles;
      if (first == nullptr) first = &ends[i];
      if (RetryCanHelp(ends[i].failure.kind)) retry.paths.push_back(job.paths[i]);
    }
    if (first != nullptr) {
      const size_t at = static_cast<size_t>(first - ends.data());
      // Worded before retry is handed over: the arguments of one call have no order.
      model::SendError words =
          DescribeBatchFailure(first->failure, peer.name, BaseName(job.paths[at]), failedFiles,
                               static_cast<int>(count), !retry.paths.empty());
      setSendError(std::move(words), std::move(retry));
    }
  }

  SequentialOutcome outcome;
  outcome.peerName = peer.name;
  int64_t deliveredBytes = 0, totalBytes = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!ends[i].attempted) continue;
    totalBytes += ends[i].last.totalBytes;
    if (!ends[i].sent) {
      outcome.failed.push_back({BaseName(job.paths[i]), ends[i].error});
      continue;
    }
    ++outcome.sent;
    deliveredBytes += ends[i].last.totalBytes;
  }
  // One file tells its own outcome; a batch must not end on a later file's success when an
  // earlier one failed, nor let a missing source pass unnoticed.
  if (!outcome.failed.empty() && count >= 2) {
    setProgress(model::ProgressFailed(SendLabel(job.paths), deliveredBytes, totalBytes,
                                      SequentialSummary(outcome)));
    return;
  }
  if (removed >= 2) {
    model::TransferProgress last = ends.back().last;
    last.message =
        fmt::format("Moved {} files to {} (removed from this device)", removed.load(), peer.name);
    setProgress(last);
  }
}

void Manager::sendParallel(const SendJob& job, std::stop_token stop) {
  const int files = static_cast<int>(job.paths.size());
  const int natives = static_cast<int>(job.peers.size());
  std::atomic<int32_t> allSent{0}, failed{0}, done{0};
  std::vector<std::atomic<int32_t>> received(job.paths.size());
  // Each peer's first failure and the file it was, written by that peer's thread only.
  struct PeerEnd {
    SendFailure failure;
    std::string file;
  };
  std::vector<PeerEnd> peerEnds(job.peers.size());

  {
    // The peers' threads end with this task: a stop reaches them through their shared source.
    std::stop_source peersStop;
    std::stop_callback forward(stop, [&peersStop] { peersStop.request_stop(); });
    std::vector<std::thread> workers;
    for (size_t p = 0; p < job.peers.size(); ++p) {
      workers.emplace_back([&, p, peer = job.peers[p], mine = peersStop.get_token()] {
        bool allOk = true;
        // Each device is asked once for the files it is sent, as by the sequential job.
        const std::string batchId = NewBatchId();
        std::vector<size_t> order(job.paths.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        for (size_t i = 0; i < job.paths.size(); ++i) {
          if (mine.stop_requested()) {
            allOk = false;
            break;
          }
          const SendBatch batch =
              declaredBatch(batchId, job.paths, std::span<const size_t>(order).subspan(i));
          SendAsk ask{.batch = &batch};
          // Several devices at once: no per-file records on the banner; the peers show the PINs.
          // The file's last record is kept for its entry in the recent transfers only.
          model::TransferProgress last;
          const Status sent = SendFile(
              job.client, job.paths[i], peer,
              [&last](const model::TransferProgress& r) { last = r; }, mine, &ask);
          if (!mine.stop_requested()) recordSend(peer, job.paths[i], sent, ask, last);
          const bool ok = sent.has_value();
          if (!ok && peerEnds[p].failure.kind == SendFailureKind::kNone) {
            peerEnds[p] = {ask.failure, BaseName(job.paths[i])};
          }
          // Declined with the files it declared: the rest are done with, unasked.
          const auto ended = static_cast<int32_t>(ask.batchDeclined ? job.paths.size() - i : 1);
          const int32_t d = done += ended;
          if (ok) ++received[i];
          allOk = allOk && ok;
          model::TransferProgress record = model::ProgressUnderWay(
              job.label, 0, 0, static_cast<double>(d) / (static_cast<double>(files) * natives),
              fmt::format("Sending to {} devices ({}/{} transfers done)...", natives, d,
                          files * natives));
          record.transferId = job.id;
          setProgress(record);
          if (ask.batchDeclined) break;
        }
        ++(allOk ? allSent : failed);
      });
    }
    for (auto& w : workers) w.join();
  }
  if (stop.stop_requested()) return;

  {
    // Every file again to each device that missed any: those it has are skipped there.
    RetryJob retry{{}, job.paths, job.move};
    const PeerEnd* first = nullptr;
    std::string firstName;
    for (size_t p = 0; p < job.peers.size(); ++p) {
      if (peerEnds[p].failure.kind == SendFailureKind::kNone) continue;
      if (first == nullptr) {
        first = &peerEnds[p];
        firstName = job.peers[p].name;
      }
      if (RetryCanHelp(peerEnds[p].failure.kind)) retry.peerIds.push_back(job.peers[p].id);
    }
    if (first != nullptr) {
      model::SendError words = DescribeSendFailure(first->failure, firstName, first->file);
      words.canRetry = !retry.peerIds.empty();
      const int missed =
          static_cast<int>(std::count_if(peerEnds.begin(), peerEnds.end(), [](const PeerEnd& e) {
            return e.failure.kind != SendFailureKind::kNone;
          }));
      if (missed >= 2) {
        words.advice = fmt::format("{} of {} devices did not get every file. {}", missed, natives,
                                   words.advice);
      }
      setSendError(std::move(words), std::move(retry));
    }
  }

  int removed = 0;
  if (job.move) {
    for (size_t i = 0; i < job.paths.size(); ++i)
      if (received[i].load() == natives && safeRemoveSourceFile(job.paths[i])) ++removed;
    if (removed > 0) {
      std::unique_lock lock(mu_);
      ++sourceFilesVersion_;
    }
  }
  // Every transfer has ended, well or not: complete only when none failed, an error only when no
  // device got everything, and neither in between.
  model::TransferProgress summary = model::ProgressUnderWay(
      job.label, 0, 0, 1.0,
      ParallelSummary({allSent.load(), failed.load(), natives, job.webPeers, removed}));
  summary.isCompleted = failed.load() == 0;
  summary.isError = allSent.load() == 0 && failed.load() > 0;
  setProgress(summary);
}

}  // namespace lumodesk::sync
