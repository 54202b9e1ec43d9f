#include "sync/manager.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

#include "core/clock.h"
#include "core/random.h"
#include "core/text.h"
#include "sync/device_name.h"
#include "sync/hotspot.h"
#include "sync/lan_address.h"
#include "sync/limits.h"
#include "sync/mdns.h"
#include "sync/peer_list.h"
#include "sync/staging_sweep.h"
#include "sync/udp_discovery.h"

namespace lumodesk::sync {

Manager::Manager(int port, FolderProvider downloadDirFn, StateListener onStateChange,
                 ManagerEnvironment environment)
    : deviceUUID_(NewUUID()),
      downloadDirFn_(std::move(downloadDirFn)),
      env_(std::move(environment)),
      onStateChange_(std::move(onStateChange)) {
  settingsPath_ = env_.settingsPath ? *env_.settingsPath : SettingsPathFromEnvironment();
  const PersistentConfig stored = LoadSettings(settingsPath_);
  deviceName_ =
      ChooseDeviceName(stored.deviceName, env_.hostName ? env_.hostName() : SystemHostName());
  hotspotState_.ssid = std::string(TrimSpace(stored.hotspotSsid));
  hotspotState_.password = std::string(TrimSpace(stored.hotspotPassword));
  server_ = std::make_unique<Server>(port, deviceName_, platform_, serverCallbacks(), env_.lan,
                                     env_.peerServer);
}

Manager::~Manager() {
  tasks_.StopAndJoin();
  if (mdns_) mdns_->Stop();
  if (udp_) udp_->Stop();
  server_->Stop();
}

ServerCallbacks Manager::serverCallbacks() {
  ServerCallbacks callbacks;
  callbacks.downloadDirProvider = downloadDirFn_;
  callbacks.onFileReceived = [this](const model::FileItem& item, const std::string& sender) {
    {
      std::unique_lock lock(mu_);
      lastReceivedFile_ = item;
    }
    notify();
    if (events_.onFileReceived) events_.onFileReceived(item, sender);
  };
  callbacks.onTransferRequested = [this](const model::IncomingTransferRequest& request) {
    {
      std::unique_lock lock(mu_);
      incomingReq_ = request;
    }
    notify();
    if (events_.onRequestHeld) events_.onRequestHeld(request);
  };
  callbacks.onTransferRequestEnded = [this](const std::string& requestId) {
    if (events_.onRequestEnded) events_.onRequestEnded(requestId);
  };
  callbacks.onPeerDiscovered = [this](const model::PeerDevice& peer) { addOrMergePeer(peer); };
  callbacks.onTransferProgress = [this](const model::TransferProgress& progress) {
    {
      std::unique_lock lock(mu_);
      transferProgress_ = progress;
    }
    notify();
  };
  return callbacks;
}

Client Manager::client() const {
  return Client{server_->DeviceName(), platform_, server_->Port(), env_.lan};
}

Status Manager::Start() {
  timespec startedAt{};
  ::clock_gettime(CLOCK_REALTIME, &startedAt);
  if (auto started = server_->Start(); !started) return started;
  // Staging files that a killed run left behind. Only after the port is ours: another instance
  // that holds it may be receiving into the same folder. Files of this run's uploads are written
  // after startedAt and stay.
  (void)SweepStagingFiles(downloadDirFn_ ? downloadDirFn_() : std::string("."), startedAt);
  const int tcpPort = server_->Port();
  {
    std::unique_lock lock(mu_);
    if (!udp_) {
      UDPDiscoveryConfig config;
      config.deviceName = deviceName_;
      config.platform = platform_;
      config.tcpPort = tcpPort;
      config.udpPort = env_.udpPort;
      config.deviceUUID = deviceUUID_;
      config.onPeerDiscovered = [this](model::PeerDevice peer) { addOrMergePeer(peer); };
      config.registerWithPeer = [this](const std::string& host, int port, std::stop_token stop) {
        (void)client().RegisterWithPeer(host, port, std::move(stop));
      };
      config.interfaces = env_.lan.interfaces;
      udp_ = std::make_unique<UDPDiscovery>(std::move(config));
    }
    if (!mdns_) {
      MDNSDiscoveryConfig config;
      config.deviceName = deviceName_;
      config.platform = platform_;
      config.tcpPort = tcpPort;
      config.deviceUUID = deviceUUID_;
      config.onPeerDiscovered = [this](model::PeerDevice peer) { addOrMergePeer(peer); };
      config.lan = env_.lan;
      mdns_ = std::make_unique<MDNSDiscovery>(std::move(config));
    }
  }
  StartDiscovery();
  return {};
}

void Manager::Shutdown() {
  StopDiscovery();
  server_->Stop();
  tasks_.StopAndJoin();
}

void Manager::StartDiscovery() {
  UDPDiscovery* udp;
  MDNSDiscovery* mdns;
  {
    std::unique_lock lock(mu_);
    isDiscovering_ = true;
    udp = udp_.get();
    mdns = mdns_.get();
  }
  // A taken UDP port leaves discovery silently missing; the switch stays on.
  if (udp) (void)udp->Start();
  if (mdns && HasActiveWifiOrLan(env_.lan.Interfaces())) startMdns(mdns);
  notify();
}

void Manager::startMdns(MDNSDiscovery* mdns) {
  // Off the caller's thread: connecting to the daemon and registering are D-Bus round trips.
  tasks_.Spawn([this, mdns](std::stop_token) {
    mdns->Start();
    // Discovery switched off while this start was on its way: its Stop found nothing to stop.
    bool discovering;
    {
      std::shared_lock lock(mu_);
      discovering = isDiscovering_;
    }
    if (!discovering) mdns->Stop();
  });
}

void Manager::StopDiscovery() {
  UDPDiscovery* udp;
  MDNSDiscovery* mdns;
  {
    std::unique_lock lock(mu_);
    isDiscovering_ = false;
    peers_.clear();
    udp = udp_.get();
    mdns = mdns_.get();
  }
  if (udp) udp->Stop();
  if (mdns) mdns->Stop();
  notify();
}

model::SyncSnapshot Manager::Snapshot() const {
  // The shared list looks at its files: before the lock, not under it.
  std::vector<model::FileItem> shared = server_->SharedFileItems();
  std::shared_lock lock(mu_);
  const auto system = env_.lan.Interfaces();
  model::SyncSnapshot snap;
  snap.deviceName = deviceName_;
  snap.platform = platform_;
  snap.hasWifiOrLan = HasActiveWifiOrLan(system);
  snap.hotspot = hotspotState_;
  snap.hotspot.isWifiConnected = snap.hasWifiOrLan || snap.hotspot.isHosting;
  // Read afresh each time: the hotspot's interface comes and goes outside this program.
  if (std::string hotspotIp = DetectHotspotIP(system); !hotspotIp.empty()) {
    snap.hotspot.hotspotIp = std::move(hotspotIp);
    snap.hotspot.isInterfaceUp = true;
    if (snap.hotspot.isHosting) snap.hotspot.needsManualToggle = false;
  }
  snap.localIp = snap.hotspot.isHosting && !snap.hotspot.hotspotIp.empty()
                     ? snap.hotspot.hotspotIp
                     : GetLocalIPAddress(system);
  snap.port = server_->Port();
  snap.devicePin = server_->DevicePin();
  snap.webDropUrl = fmt::format("http://{}:{}/", snap.localIp, snap.port);
  snap.isDiscovering = isDiscovering_;
  snap.peers = peers_;
  snap.sharedFiles = std::move(shared);
  snap.incomingRequest = incomingReq_;
  snap.transferProgress = transferProgress_;
  snap.lastReceivedFile = lastReceivedFile_;
  snap.sourceFilesVersion = sourceFilesVersion_;
  return snap;
}

void Manager::UpdateDeviceName(std::string_view name) {
  const std::string trimmed(TrimSpace(name));
  if (trimmed.empty()) return;
  UDPDiscovery* udp;
  MDNSDiscovery* mdns;
  {
    std::unique_lock lock(mu_);
    deviceName_ = trimmed;
    udp = udp_.get();
    mdns = mdns_.get();
  }
  server_->SetDeviceName(trimmed);
  if (udp) udp->UpdateDeviceName(trimmed);
  if (mdns) mdns->UpdateDeviceName(trimmed);
  {
    // Failures to save are silent: the name holds for this run either way.
    std::lock_guard saving(settingsMu_);
    (void)saveDeviceName(settingsPath_, trimmed);
  }
  notify();
}

std::string Manager::RegeneratePin() {
  std::string pin = server_->RegeneratePin();
  notify();
  return pin;
}

void Manager::ClearTransferProgress() {
  {
    std::unique_lock lock(mu_);
    transferProgress_.reset();
  }
  notify();
}

void Manager::AcceptIncomingTransfer(std::string_view requestId, bool trustDevice) {
  std::optional<model::IncomingTransferRequest> selected;
  {
    std::unique_lock lock(mu_);
    if (incomingReq_ && (requestId.empty() || requestId == incomingReq_->id)) {
      selected = std::move(incomingReq_);
      incomingReq_.reset();
    }
  }
  if (selected) {
    if (trustDevice) server_->TrustPeer(selected->senderHost);
    server_->AcceptTransfer(selected->id, selected->senderHost);
  }
  notify();
}

void Manager::DeclineIncomingTransfer(std::string_view requestId) {
  std::optional<model::IncomingTransferRequest> held;
  {
    std::unique_lock lock(mu_);
    held = incomingReq_;
    if (held && (requestId.empty() || requestId == held->id)) incomingReq_.reset();
  }
  if (held && (requestId.empty() || requestId == held->id)) {
    server_->DeclineTransfer(held->id, held->senderHost);
  } else if (!requestId.empty()) {
    // The user declined what the UI showed before a newer request replaced it: that request,
    // which the server may still hold, is the one declined, not the newer one nobody has seen.
    server_->DeclineTransfer(std::string(requestId), "");
  }
  notify();
}

void Manager::addOrMergePeer(const model::PeerDevice& peer) {
  {
    // The merge enumerates interfaces and may resolve names under the lock, so that reports
    // from every road are applied one at a time.
    std::unique_lock lock(mu_);
    peers_ = MergePeerIntoList(peers_, peer, env_.lan.Interfaces(), env_.lan.Resolver(), NowMs());
    // The server's trust is a leaf lock, which may be taken under mu_.
    EvictLeastRecentlySeen(peers_, {kMaxPeers, kMaxBrowserPeers}, [&](const model::PeerDevice& p) {
      auto chosen = [&](const std::string& h) {
        return manualHosts_.contains(h) || server_->IsTrusted(h);
      };
      return chosen(p.host) ||
             std::any_of(p.candidateHosts.begin(), p.candidateHosts.end(), chosen);
    });
  }
  notify();
}

void Manager::AddManualPeer(std::string_view host, int port) {
  model::PeerDevice report = ManualPeerReport(host, port, env_.lan.Resolver());
  if (report.host.empty()) return;
  {
    std::unique_lock lock(mu_);
    manualHosts_.insert(report.host);
  }
  addOrMergePeer(report);
  tasks_.Spawn([client = client(), host = report.host, port = static_cast<int>(report.port)](
                   std::stop_token stop) { (void)client.RegisterWithPeer(host, port, stop); });
}

void Manager::notify() {
  if (!onStateChange_) return;
  onStateChange_(Snapshot());
}

}  // namespace lumodesk::sync
