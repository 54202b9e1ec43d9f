// The manager's send jobs: selection, the sequential job to one device, the parallel job to
// several, staging for browser peers, and the removal of sources in move mode.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/path.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"
#include "sync/manager/send_summary.h"
#include "sync/manager/source_removal.h"
#include "sync/peer_client/peer_send.h"

namespace lumodesk::sync {

struct Manager::SendJob {
  std::vector<model::PeerDevice> peers;  // native peers, in request order
  std::vector<std::string> paths;
  bool move = false;
  int webPeers = 0;
  std::string label;
  PeerClient client;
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

  if (natives == 1 && web.empty()) {
    tasks_.Spawn([this, job](std::stop_token stop) { sendSequential(*job, stop); });
    return {};
  }
  job->label = SendLabel(filePaths);
  setProgress(model::ProgressUnderWay(
      job->label, 0, 0, 0,
      fmt::format("Sending {} file(s) to {} devices in parallel...", files, natives)));
  tasks_.Spawn([this, job](std::stop_token stop) { sendParallel(*job, stop); });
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

void Manager::sendSequential(const SendJob& job, std::stop_token stop) {
  const model::PeerDevice& peer = job.peers.front();
  const size_t count = job.paths.size();
  // Each file's end, written by the thread that sent it and read after every thread is done.
  struct FileEnd {
    bool attempted = false;
    bool sent = false;
    std::string error;
    // The file's latest record, or the removal notice made of it.
    model::TransferProgress last;
  };
  std::vector<FileEnd> ends(count);
  std::atomic<int> removed{0};
  // Whether the peer refused the file only because it would have had to ask its user (asked so
  // by the lanes): then the file is as if never tried.
  auto sendOne = [&](size_t i, bool ifApproved) {
    FileEnd& end = ends[i];
    end.attempted = true;
    SendAsk ask{.ifApproved = ifApproved};
    // This file's records only; SendFile reports on this thread.
    auto sent = SendFile(
        job.client, job.paths[i], peer,
        [this, &end](const model::TransferProgress& p) {
          end.last = p;
          setProgress(p);
        },
        stop, &ask);
    if (ask.notApproved) {
      end = FileEnd{};
      return true;
    }
    if (!stop.stop_requested()) recordSend(peer, job.paths[i], sent, ask, end.last);
    if (!sent) {
      // The banner's text when the file ended with one; some failures end without a record.
      end.error = end.last.isError ? end.last.message : sent.error().message;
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
    const size_t first = pending[at++];
    sendOne(first, false);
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

  {
    // The peers' threads end with this task: a stop reaches them through their shared source.
    std::stop_source peersStop;
    std::stop_callback forward(stop, [&peersStop] { peersStop.request_stop(); });
    std::vector<std::thread> workers;
    for (const auto& peer : job.peers) {
      workers.emplace_back([&, peer, mine = peersStop.get_token()] {
        bool allOk = true;
        for (size_t i = 0; i < job.paths.size(); ++i) {
          if (mine.stop_requested()) {
            allOk = false;
            break;
          }
          // Several devices at once: no per-file records on the banner; the peers show the PINs.
          // The file's last record is kept for its entry in the recent transfers only.
          model::TransferProgress last;
          SendAsk ask;
          const Status sent = SendFile(
              job.client, job.paths[i], peer,
              [&last](const model::TransferProgress& p) { last = p; }, mine, &ask);
          if (!mine.stop_requested()) recordSend(peer, job.paths[i], sent, ask, last);
          const bool ok = sent.has_value();
          const int32_t d = ++done;
          if (ok) ++received[i];
          allOk = allOk && ok;
          setProgress(model::ProgressUnderWay(
              job.label, 0, 0, static_cast<double>(d) / (static_cast<double>(files) * natives),
              fmt::format("Sending to {} devices ({}/{} transfers done)...", natives, d,
                          files * natives)));
        }
        ++(allOk ? allSent : failed);
      });
    }
    for (auto& w : workers) w.join();
  }
  if (stop.stop_requested()) return;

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
  setProgress(model::TransferProgress{
      .fileName = job.label,
      .percentage = 1.0,
      .isCompleted = failed.load() == 0,
      .isError = allSent.load() == 0 && failed.load() > 0,
      .message = ParallelSummary({allSent.load(), failed.load(), natives, job.webPeers, removed})});
}

}  // namespace lumodesk::sync
