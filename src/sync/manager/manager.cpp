#include "sync/manager/manager.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>

#include "core/clock.h"
#include "core/random.h"
#include "core/text.h"
#include "sync/discovery/mdns.h"
#include "sync/discovery/peer_list.h"
#include "sync/discovery/udp_discovery.h"
#include "sync/identity/fingerprint.h"
#include "sync/identity/identity_file.h"
#include "sync/manager/device_name.h"
#include "sync/manager/hotspot.h"
#include "sync/net/lan_address.h"
#include "sync/peer_server/staging_sweep.h"

namespace lumodesk::sync {

Manager::Manager(int port, FolderProvider downloadDirFn, StateListener onStateChange,
                 ManagerEnvironment environment)
    : deviceUUID_(NewUUID()),
      downloadDirFn_(std::move(downloadDirFn)),
      env_(std::move(environment)),
      onStateChange_(std::move(onStateChange)),
      links_(env_.env) {
  settingsPath_ = env_.settingsPath ? *env_.settingsPath : SettingsPathFromEnvironment();
  const PersistentConfig stored = LoadSettings(settingsPath_);
  deviceName_ =
      ChooseDeviceName(stored.deviceName, env_.hostName ? env_.hostName() : SystemHostName());
  loadHistory();
  hotspotState_.ssid = std::string(TrimSpace(stored.hotspotSsid));
  hotspotState_.password = std::string(TrimSpace(stored.hotspotPassword));
  server_ = std::make_unique<sync::PeerServer>(port, deviceName_, platform_, serverCallbacks(),
                                               env_.env, env_.peerServer);
  trustedDevices_ = stored.trustedDevices;
  for (const PinnedPeer& device : trustedDevices_.List()) server_->TrustPeer(device.fingerprint);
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
    recordReceive(item, sender);
    notify();
    if (events_.onFileReceived) events_.onFileReceived(item, sender);
  };
  callbacks.onTransferRequested = [this](const model::IncomingTransferRequest& request) {
    requestHeld(request);
  };
  callbacks.onTransferRequestEnded = [this](const std::string& requestId,
                                            TransferAuth::Outcome why) {
    requestEnded(requestId, why);
  };
  callbacks.onPeerDiscovered = [this](const model::PeerDevice& peer) { addOrMergePeer(peer); };
  callbacks.onTransferProgress = [this](const model::TransferProgress& progress) {
    {
      std::unique_lock lock(mu_);
      transferProgress_ = progress;
      receiveProgress_ = progress;
    }
    // An upload that broke off: nothing was stored, and the entry says why.
    if (progress.isError) {
      TransferRecord r;
      r.direction = kHistoryReceive;
      r.outcome = kOutcomeFailed;
      r.fileName = progress.fileName;
      r.size = progress.totalBytes;
      r.message = progress.message;
      recordTransfer(std::move(r));
    }
    notify();
  };
  return callbacks;
}

PeerClient Manager::client() const {
  PeerClient c;
  c.senderName = server_->DeviceName();
  c.senderPlatform = platform_;
  c.myPort = server_->Port();
  c.env = env_.env;
  c.digests = &digests_;
  c.links = &links_;
  c.keys = &keys_;
  {
    std::shared_lock lock(mu_);
    c.tls = tlsClient_;
  }
  c.limits = env_.sendLimits;
  return c;
}

std::string Manager::DeviceFingerprint() const {
  std::shared_lock lock(mu_);
  return identity_ ? identity_->Fingerprint() : std::string();
}

void Manager::useTls() {
  std::optional<DeviceIdentity> identity;
  {
    std::shared_lock lock(mu_);
    if (tlsClient_ || !identity_) return;
    identity = identity_;
  }
  auto server = TlsContext::Server(*identity);
  auto client = TlsContext::Client(*identity);
  // Without contexts this device speaks plain HTTP only, and cannot reach peers that showed keys.
  if (!server || !client) return;
  server_->UseTls(std::make_shared<const TlsContext>(std::move(*server)));
  std::unique_lock lock(mu_);
  tlsClient_ = std::make_shared<const TlsContext>(std::move(*client));
}

Status Manager::Start() {
  // The key first: a device is who its key says, so discovery advertises it from the first
  // beacon on. Loading may write the file, which is why the constructor does not.
  // The file is read and perhaps written with no lock held, like the settings file.
  std::string fingerprint = DeviceFingerprint();
  if (fingerprint.empty()) {
    if (auto loaded = LoadOrCreateIdentity(IdentityPath(settingsPath_)); loaded) {
      std::unique_lock lock(mu_);
      if (!identity_) identity_ = std::move(loaded->identity);
      fingerprint = identity_->Fingerprint();
    }
  }
  useTls();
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
      config.deviceFingerprint = fingerprint;
      config.onPeerDiscovered = [this](model::PeerDevice peer) { addOrMergePeer(peer); };
      config.registerWithPeer = [this](const std::string& host, int port, std::stop_token stop) {
        (void)client().RegisterWithPeer(host, port, std::move(stop));
      };
      config.env = env_.env;
      udp_ = std::make_unique<UDPDiscovery>(std::move(config));
    }
    if (!mdns_) {
      MDNSDiscoveryConfig config;
      config.deviceName = deviceName_;
      config.platform = platform_;
      config.tcpPort = tcpPort;
      config.deviceUUID = deviceUUID_;
      config.deviceFingerprint = fingerprint;
      config.onPeerDiscovered = [this](model::PeerDevice peer) { addOrMergeMdnsPeer(peer); };
      config.env = env_.env;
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
  links_.CloseAll();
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
  if (mdns && HasActiveWifiOrLan(env_.env.Interfaces())) startMdns(mdns);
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
  // Read afresh each time: the hotspot's interface comes and goes outside this program.
  const auto system = env_.env.Interfaces();
  std::shared_lock lock(mu_);
  model::SyncSnapshot snap;
  snap.deviceName = deviceName_;
  snap.platform = platform_;
  snap.hasWifiOrLan = HasActiveWifiOrLan(system);
  snap.hotspot = hotspotState_;
  snap.hotspot.isWifiConnected = snap.hasWifiOrLan || snap.hotspot.isHosting;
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
  // Without a LAN address the only address is loopback, which on a phone that scans it names the
  // phone itself: no address is the truth, and the UI says what to do instead.
  if (!snap.localIp.starts_with("127.")) {
    snap.webDropUrl = fmt::format("http://{}:{}/", snap.localIp, snap.port);
  }
  snap.isDiscovering = isDiscovering_;
  snap.peers = peers_;
  const int64_t now = nowMs();
  for (auto& peer : snap.peers) {
    const bool mdnsPresent = AnyPeerAddress(peer, [&](const std::string& h) {
      auto it = mdnsSeen_.find(h);
      return it != mdnsSeen_.end() && now - it->second <= kMdnsPresenceWindow.count();
    });
    peer.isOnline = now - peer.lastSeen <= kPeerOnlineWindow.count() || mdnsPresent;
    // Trust lives in the peer server (a leaf lock, which may be taken under mu_).
    peer.isTrusted =
        AnyPeerAddress(peer, [&](const std::string& h) { return server_->IsTrusted(h); }) ||
        (peer.identityStatus == model::IdentityStatus::kVerified &&
         server_->IsTrusted(peer.fingerprint));
  }
  snap.sharedFiles = std::move(shared);
  if (!incoming_.empty()) {
    snap.incomingRequest = incoming_.front();
    snap.incomingWaiting = static_cast<int64_t>(incoming_.size()) - 1;
  }
  snap.transferProgress = transferProgress_;
  snap.lastReceivedFile = lastReceivedFile_;
  snap.sourceFilesVersion = sourceFilesVersion_;
  snap.endedRequests.assign(endedRequests_.begin(), endedRequests_.end());
  snap.sendProgress = sendProgress_;
  snap.receiveProgress = receiveProgress_;
  if (identity_) snap.shortFingerprint = ShortFingerprint(identity_->Fingerprint());
  snap.maySend = standingConsent();
  snap.sendError = sendError_;
  snap.canRetrySend = sendError_ && sendError_->canRetry && retry_.has_value();
  snap.historyVersion = historyVersion_;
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
  forgetTrustedDevices();
  notify();
  return pin;
}

void Manager::ClearTransferProgress(std::string_view direction) {
  {
    std::unique_lock lock(mu_);
    if (direction != "receive") {
      sendProgress_.reset();
      sendError_.reset();
      retry_.reset();
    }
    if (direction != "send") receiveProgress_.reset();
    // What stays is the other direction's record, if any.
    transferProgress_ = sendProgress_ ? sendProgress_ : receiveProgress_;
  }
  notify();
}

int64_t Manager::nowMs() const { return env_.env.WallNowMs(); }

void Manager::notify() {
  if (!onStateChange_) return;
  onStateChange_(Snapshot());
}

}  // namespace lumodesk::sync
