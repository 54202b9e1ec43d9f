// What a peer server reported through its callbacks, for tests that upload to it; with a wait
// for the reports of requests served on other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/records.h"
#include "sync/peer_server/peer_server.h"

namespace lumodesk::sync::test {

struct ServerReports {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<model::TransferProgress> progress;
  std::vector<model::FileItem> files;
  std::vector<std::string> senders;  // beside files, one each
  std::vector<model::PeerDevice> peers;

  // Callbacks that record into this object; folder gives the receive folder at each request.
  ServerCallbacks callbacks(std::function<std::string()> folder) {
    ServerCallbacks c;
    c.downloadDirProvider = std::move(folder);
    c.onFileReceived = [this](const model::FileItem& item, const std::string& sender) {
      add(files, item);
      add(senders, sender);
    };
    c.onPeerDiscovered = [this](const model::PeerDevice& p) { add(peers, p); };
    c.onTransferProgress = [this](const model::TransferProgress& p) { add(progress, p); };
    return c;
  }
  ServerCallbacks callbacks(const std::string& folder) {
    return callbacks([folder] { return folder; });
  }
  template <typename T>
  void add(std::vector<T>& list, const T& item) {
    {
      std::lock_guard lock(mu);
      list.push_back(item);
    }
    changed.notify_all();
  }
  // The last progress record, or an empty one.
  model::TransferProgress last() {
    std::lock_guard lock(mu);
    return progress.empty() ? model::TransferProgress{} : progress.back();
  }
  // The last progress record once it is an error or a completion (10 s guard).
  model::TransferProgress final() {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return !progress.empty() && (progress.back().isError || progress.back().isCompleted);
    });
    return progress.empty() ? model::TransferProgress{} : progress.back();
  }
  // The messages of every progress record, in order.
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& p : progress) out.push_back(p.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu);
    progress.clear();
    files.clear();
    senders.clear();
    peers.clear();
  }
};

}  // namespace lumodesk::sync::test
