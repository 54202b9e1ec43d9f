// The Manager's peer list: every discovery road's reports merged one at a time, and when each peer
// was last heard from.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/text.h"
#include "sync/discovery/peer_list.h"
#include "sync/identity/fingerprint.h"
#include "sync/manager/limits.h"
#include "sync/manager/manager.h"
#include "sync/manager/manual_connect.h"
#include "sync/net/lan_address.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

void Manager::addOrMergePeer(const model::PeerDevice& peer) {
  // Names resolved and interfaces looked at before the lock: under it, reports from every road
  // are applied one at a time, and a slow resolver or a flood of reports would hold up the UI's
  // snapshot behind each of those kernel and network round trips.
  const model::PeerDevice report = ResolvePeerReport(peer, env_.env.Resolver());
  if (report.host.empty()) return;
  if (IsFingerprint(report.fingerprint)) {
    // From now on these addresses are spoken to over TLS to this key only.
    keys_.Note(report.host, report.fingerprint);
    for (const auto& host : report.candidateHosts) keys_.Note(host, report.fingerprint);
  }
  const auto view = env_.env.View();
  const int64_t now = nowMs();
  {
    std::unique_lock lock(mu_);
    peers_ =
        MergePeerIntoList(std::move(peers_), report, view->system, HostResolver{}, now, knownKeys_);
    if (IsFingerprint(report.fingerprint)) {
      // Under the name the list shows for it: the entry of the key, wherever it now sits.
      for (model::PeerDevice& p : peers_) {
        if (p.fingerprint != report.fingerprint) continue;
        if (p.shortFingerprint.empty()) p.shortFingerprint = ShortFingerprint(p.fingerprint);
        if (!seenKeys_.Remember(p.fingerprint, p.name, now)) continue;
        auto known =
            std::find_if(knownKeys_.begin(), knownKeys_.end(),
                         [&](const KnownIdentity& k) { return k.fingerprint == p.fingerprint; });
        if (known == knownKeys_.end()) {
          knownKeys_.push_back({p.fingerprint, p.name});
        } else {
          known->name = p.name;
        }
      }
    }
    // The server's trust is a leaf lock, which may be taken under mu_.
    EvictLeastRecentlySeen(peers_, {kMaxPeers, kMaxBrowserPeers}, [&](const model::PeerDevice& p) {
      return (!p.fingerprint.empty() && seenKeys_.IsTrusted(p.fingerprint)) ||
             AnyPeerAddress(p, [&](const std::string& h) {
               return manualHosts_.contains(h) || server_->IsTrusted(h);
             });
    });
  }
  notify();
}

void Manager::addOrMergeMdnsPeer(const model::PeerDevice& peer) {
  const std::string host = ExtractCleanIPv4(peer.host, env_.env.Resolver());
  if (!host.empty()) {
    std::unique_lock lock(mu_);
    const int64_t now = nowMs();
    mdnsSeen_[host] = now;
    // Spoofed entries could name any number of addresses: forget those that have gone quiet.
    if (mdnsSeen_.size() > kMaxPeers) {
      std::erase_if(mdnsSeen_,
                    [&](const auto& e) { return now - e.second > kMdnsPresenceWindow.count(); });
    }
  }
  addOrMergePeer(peer);
}

void Manager::markHeard(const std::string& host) {
  {
    std::unique_lock lock(mu_);
    const int64_t now = nowMs();
    for (auto& p : peers_) {
      if (AnyPeerAddress(p, [&](const std::string& h) { return h == host; })) p.lastSeen = now;
    }
  }
  notify();
}

void Manager::AddManualPeer(std::string_view host, int port) {
  model::PeerDevice report = ManualPeerReport(host, port, env_.env.Resolver());
  if (report.host.empty()) return;
  {
    std::unique_lock lock(mu_);
    manualHosts_.insert(report.host);
  }
  addOrMergePeer(report);
  tasks_.Spawn([this, client = client(), host = report.host,
                port = static_cast<int>(report.port)](std::stop_token stop) {
    // A device added by hand may sit where no beacon of it reaches us: its answer shows it there.
    if (client.RegisterWithPeer(host, port, stop)) markHeard(host);
  });
}

}  // namespace lumodesk::sync

namespace lumodesk::sync {

Result<std::string> Manager::ConnectPeer(std::string_view host, int port) {
  const std::string text(TrimSpace(host));
  if (auto refused = RefuseConnectText(text)) return Fail(*refused);
  const std::string address = ExtractCleanIPv4(text, env_.env.Resolver());
  if (address.empty()) return Fail(UnknownDeviceNameText(text));
  const int peerPort = ParsePeerPort(std::to_string(port));

  // Listed only once a device has answered there: a typo must not become a peer that every send
  // then waits on. The registration is the question, as any peer answers it at once.
  std::stop_source limit;
  std::jthread timer([&limit](std::stop_token done) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, done, kConnectCheckLimit, [] { return false; })) limit.request_stop();
  });
  const Status answered = client().RegisterWithPeer(address, peerPort, limit.get_token());
  timer.request_stop();
  if (!answered) return Fail(NoDeviceAnsweredText(address, peerPort));

  model::PeerDevice report = ManualPeerReport(address, peerPort, env_.env.Resolver());
  if (report.host.empty()) return Fail(NoDeviceAnsweredText(address, peerPort));
  {
    std::unique_lock lock(mu_);
    manualHosts_.insert(report.host);
  }
  addOrMergePeer(report);
  markHeard(report.host);
  return "Added peer " + report.host;
}

}  // namespace lumodesk::sync
