// The Wi-Fi Drop session: this device's identity (a per-run UUID, the name, the platform), the
// peer server and the discovery it owns, and the state the UI polls as one SyncSnapshot: known
// peers, the transfer request waiting for the user, the latest progress, the last received
// file, the hotspot state and a counter of files moved away.
//
// Locking: mu_ is a reader-writer lock over every member marked "guarded by mu_". Snapshot reads
// under it (and queries the peer server and the interfaces while holding it); every change
// writes under it. It is never held while discovery or the server starts, stops or is renamed,
// while the settings file is written, or while the listener runs: a change is made under the
// lock, the lock released, and only then the listener told (notify). Lock order: mu_ may be held
// while the peer server's own lock is taken, never the reverse.
//
// Threads: operations are called from UI request threads, from peer-server request threads (the
// server's callbacks) and from discovery threads (addOrMergePeer). The listener runs on the
// calling thread. Registrations after a manual add and send jobs run as background tasks that
// Shutdown stops and waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/task_group.h"
#include "model/records.h"
#include "sync/discovery/limits.h"
#include "sync/discovery/peer_list.h"
#include "sync/identity/device_identity.h"
#include "sync/identity/pinned_peers.h"
#include "sync/manager/settings.h"
#include "sync/manager/transfer_history.h"
#include "sync/net/env.h"
#include "sync/net/ports.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_client/peer_keys.h"
#include "sync/peer_client/peer_links.h"
#include "sync/peer_server/peer_server.h"

namespace lumodesk::sync {

class UDPDiscovery;
class MDNSDiscovery;
struct SendAsk;

// What the manager takes from the machine; the defaults are the real ones. Tests put their own.
struct ManagerEnvironment {
  // The settings file; nullopt: from XDG_CONFIG_HOME and HOME (SettingsPathFromEnvironment).
  std::optional<std::string> settingsPath;
  // The host name; empty: the system's (SystemHostName).
  std::function<std::optional<std::string>()> hostName;
  // The interfaces, the resolver and the clocks, handed to every part of Wi-Fi Drop.
  Env env;
  int udpPort = kDefaultBeaconPort;
  // Times of the peer server's transfer routes (the hold, the approval window).
  PeerServerOptions peerServer;
  // Time limits of the send jobs' connections and writes.
  SendLimits sendLimits;
};

// A peer counts as online while it was heard from (a beacon, a registration, a request, a browser
// poll) within three announcement intervals: a device that quits is greyed after a few missed
// beacons, not after one lost datagram.
inline constexpr std::chrono::milliseconds kPeerOnlineWindow = 3 * kAnnounceInterval;
// An mDNS entry is read again at the start of every browse pass, so a peer found that way stays
// online for one pass and pause, plus an announcement interval of slack.
inline constexpr std::chrono::milliseconds kMdnsPresenceWindow =
    kMdnsBrowsePass + kMdnsBrowsePause + kAnnounceInterval;

// What the desktop hears of transfers besides the snapshot. Each hook may be empty. Each runs on
// the peer-server request thread of its event, with no lock held, after the snapshot shows the
// change; it must not wait on that request.
struct TransferEvents {
  // A request now waits for the user (the snapshot shows the oldest of those waiting).
  std::function<void(const model::IncomingTransferRequest&)> onRequestHeld;
  // The request with this ID waits no longer (decided here or elsewhere, expired, or its sender
  // left); the snapshot no longer shows it.
  std::function<void(const std::string& requestId)> onRequestEnded;
  // A file from a device or a browser is in place (or a duplicate of it was), as in the
  // snapshot's lastReceivedFile.
  std::function<void(const model::FileItem& file, const std::string& senderName)> onFileReceived;
};

class Manager {
 public:
  using FolderProvider = std::function<std::string()>;
  using StateListener = std::function<void(const model::SyncSnapshot&)>;

  // Loads the settings file, chooses the device name, draws the UUID and builds the peer server
  // for the port. Starts nothing and writes nothing. onStateChange may be empty.
  Manager(int port, FolderProvider downloadDirFn, StateListener onStateChange,
          ManagerEnvironment environment = {});
  // Stops whatever runs, without telling the listener.
  ~Manager();
  // Set before Start, never after: the server's threads read them without a lock.
  void SetTransferEvents(TransferEvents events) { events_ = std::move(events); }
  // Replaces the listener given at construction; before Start only, like SetTransferEvents.
  void SetStateListener(StateListener onStateChange) { onStateChange_ = std::move(onStateChange); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the peer server, removes the staging files that earlier runs left in the receive folder
  // (SweepStagingFiles), then starts discovery (which is then on). When the server cannot listen,
  // returns its error and starts nothing: discovery stays absent for this manager's life, and
  // StartDiscovery and StopDiscovery only switch the flag.
  Status Start();
  // Stops discovery (emptying the peer list), the peer server, and the background
  // registrations.
  void Shutdown();

  // Switches discovery on or off. Off empties the peer list; on does not bring old peers back.
  // Discovery that fails to start (the UDP port taken) is silently missing; the flag is on.
  void StartDiscovery();
  void StopDiscovery();

  model::SyncSnapshot Snapshot() const;

  // Trims the name; a blank one changes nothing. Otherwise the server, discovery and the settings
  // file take it.
  void UpdateDeviceName(std::string_view name);
  // A new device PIN, which the server draws; returned. Withdraws every trust and approval,
  // the devices trusted by key in the settings file included.
  std::string RegeneratePin();
  // Clears the progress records of one direction ("send" or "receive"), or of both.
  void ClearTransferProgress(std::string_view direction = {});
  // Cancels the transfer whose progress records carry transferId: this device's send job
  // ("send": every file not yet in place at the peer) or an upload it receives ("receive").
  // Error "this transfer has already ended" when it can no longer be cancelled: over, or
  // (receiving) its whole body is here and the file is being placed.
  Status CancelTransfer(std::string_view direction, std::string_view transferId);

  // The user's answer to a waiting request: the one with requestId, or the oldest waiting when
  // requestId is empty. Each answer applies to the request it names only. Accepting approves its
  // sender (and trusts it, if asked) only when the peer server still holds the request; a request
  // that is no longer waiting (expired, withdrawn, answered) changes no approval or trust and
  // gives an error the user can read. Both notify.
  // A sender that proved its key over TLS is answered by key: trusting it is remembered in the
  // settings file (trustedDevices) and holds across restarts until Forget or a new PIN; trusting
  // a new key under the name of a trusted device replaces that device's key.
  Status AcceptIncomingTransfer(std::string_view requestId, bool trustDevice);
  Status DeclineIncomingTransfer(std::string_view requestId);
  // Ends what a sender in the snapshot's maySend may do without asking: a device trusted by key
  // is forgotten (also in the settings file), an address's trust or an approval ends. The next
  // file from it asks again. Notifies.
  void StopSender(std::string_view id);

  // Merges a peer report into the peer list; every discovery road ends here. Notifies also when
  // the list stays the same. The list keeps kMaxPeers entries, kMaxBrowserPeers of them browser
  // peers (limits.h), dropping the least recently seen; peers the user added by hand or trusted
  // go last, since strangers on the LAN can make up any number of others, and unverified ones go
  // first. A report's key decides which entry it is (peer_list.h); every key seen is remembered
  // for the run with its name, so that a keyless report under that name stays unverified after
  // the key's entry left the list.
  void addOrMergePeer(const model::PeerDevice& peer);
  // The same for a report found by mDNS, whose entry keeps the peer online between passes.
  void addOrMergeMdnsPeer(const model::PeerDevice& peer);
  // Adds a peer by address or host name and port (below 1: 8922), then registers this device
  // with it in the background. A host without a usable address adds nothing.
  void AddManualPeer(std::string_view host, int port);

  // Sending (manager_send.cpp). Checks the selection and returns at once; the files go on a
  // background task: in order to one device, in parallel to several, and into the Web Drop list
  // for browser peers (an id ending in ":web" or a name with "(Web)"). With deleteSource and no
  // browser peer, a source is removed once every device has it (sequential: after its own
  // success), never when it is a folder or protected. Progress goes to the snapshot. Errors:
  // "select at least one device and one file", "no matching peers found".
  Status SendFilesToPeersWithOptions(const std::vector<std::string>& peerIds,
                                     const std::vector<std::string>& filePaths, bool deleteSource);
  // Sends again what the latest send could not deliver (the snapshot's canRetrySend): the failed
  // files to that device, or every file to the devices that did not get all of them (the others
  // are skipped there as already present), with the same move choice. Errors: "nothing to send
  // again", and those of SendFilesToPeersWithOptions (the device left the list).
  Status RetrySend();
  // "+ Connect": checks that the text names a device and that a device answers there (within
  // kConnectCheckLimit), then adds it like AddManualPeer. Answers the notice to show; errors in
  // plain words: the text is no address, the name is unknown on this network, "No device
  // answered at <address>".
  Result<std::string> ConnectPeer(std::string_view host, int port);
  // The Web Drop list, kept by the peer server; the snapshot's sharedFiles. Each change notifies
  // (manager_webdrop.cpp); none counts as a change of the source files.
  void ShareFileViaWebDrop(std::string_view path);
  void RemoveSharedFile(std::string_view path);
  void ClearSharedFiles();
  // Hotspot (manager_hotspot.cpp). nmcli runs on the calling thread with no lock held; while a
  // start runs, snapshots show isStarting. A start uses the given credentials or the stored
  // ones, generating what is missing; the credentials of a successful start, and given or
  // stored ones of a failed start, are saved in the settings file. Stop keeps the credentials.
  // UpdateHotspotCredentials stores and saves new credentials without restarting the hotspot.
  model::HotspotState StartHotspot(std::string_view ssid, std::string_view password);
  model::HotspotState UpdateHotspotCredentials(std::string_view ssid, std::string_view password);
  void StopHotspot();
  // The error of starting the desktop's Wi-Fi settings; success when no settings program exists.
  Status OpenHotspotSettings();

  // QR codes (manager_hotspot.cpp). The join QR is empty when there is no join text; the Web Drop
  // QR names the snapshot's webDropUrl (the hotspot address while hosting) and is empty, like the
  // URL, while this device has no LAN address. A pasted text gives
  // one of three notices: a Wi-Fi join text is summarised and nothing else happens, a link to a
  // device adds it as a manual peer, anything else is unrecognised. Never fails.
  Result<std::string> GetHotspotJoinQR() const;
  Result<std::string> GetWebDropQR() const;
  std::string HandleScannedQR(std::string_view raw);
  // Recent transfers (manager_history.cpp), newest first, as history.json beside the settings
  // file holds them, and the version the snapshot's historyVersion shows: it changes with every
  // entry, so a client that polls snapshots asks for the list only when it changed.
  struct HistoryView {
    int64_t version = 0;
    std::vector<TransferRecord> entries;
  };
  HistoryView History() const;
  // File metadata shared by the send jobs; its read count shows how often files were hashed.
  const DigestCache& Digests() const { return digests_; }
  const PeerLinks& Links() const { return links_; }

  // This run's identity.
  const std::string& DeviceUUID() const { return deviceUUID_; }
  // The full fingerprint of this installation's key, loaded (or made) by Start; empty before, or
  // when no key could be made.
  std::string DeviceFingerprint() const;
  // The peer server this manager owns.
  sync::PeerServer& PeerServer() { return *server_; }

 private:
  void notify();
  // Consent (manager_consent.cpp): the server's held requests as the user sees them.
  void requestHeld(const model::IncomingTransferRequest& request);
  void requestEnded(const std::string& requestId, TransferAuth::Outcome why);
  Status answerIncoming(std::string_view requestId, bool accept, bool trust);
  // Trust by key (manager_trust.cpp).
  std::string senderIdentity(const model::IncomingTransferRequest& request) const;  // mu_ held
  void rememberAccepted(const model::IncomingTransferRequest& request, bool trust);
  std::vector<model::StandingConsent> standingConsent() const;  // mu_ held
  void forgetTrustedDevices();
  int64_t nowMs() const;
  // The peer at that address answered: it counts as heard from now.
  void markHeard(const std::string& host);
  ServerCallbacks serverCallbacks();
  void startMdns(MDNSDiscovery* mdns);
  // Send jobs (manager_send.cpp).
  struct SendJob;
  struct RetryJob;
  // This device's own send progress: the snapshot's sendProgress and transferProgress.
  void setProgress(const model::TransferProgress& progress);
  // Runs a send job under a cancel of its own, which the shutdown's stop reaches too; a job the
  // user cancelled ends on a cancelled record.
  void runJob(const std::shared_ptr<SendJob>& job, std::stop_token stop);
  // The end of a send job that did not deliver everything: its words and what a retry sends.
  void setSendError(model::SendError error, RetryJob retry);
  void sendSequential(const SendJob& job, std::stop_token stop);
  void sendParallel(const SendJob& job, std::stop_token stop);
  PeerClient client() const;
  // Recent transfers (manager_history.cpp). recordTransfer stamps the record with an ID and the
  // time, lists it, and writes the file on the calling thread; one thread writes at a time, the
  // others leave their change to it, so a burst of files costs a few writes, not one each.
  void recordTransfer(TransferRecord record);
  void recordSend(const model::PeerDevice& peer, const std::string& path, const Status& sent,
                  const SendAsk& ask, const model::TransferProgress& last);
  void recordReceive(const model::FileItem& item, const std::string& senderName);
  void writeHistory();
  void loadHistory();
  // Makes the TLS contexts from identity_ once it is there: the server's for the peer server's
  // next start, the client's for every request to a peer that showed a key.
  void useTls();

  mutable std::shared_mutex mu_;
  const std::string deviceUUID_;
  const model::DevicePlatform platform_ = model::DevicePlatform::kLinux;
  std::string deviceName_;  // guarded by mu_
  FolderProvider downloadDirFn_;
  ManagerEnvironment env_;
  std::string settingsPath_;
  // Serialises saves of the settings file. Never taken while mu_ is held; a save of the trusted
  // devices holds it while it takes mu_ to change and copy them, so saves land in change order.
  std::mutex settingsMu_;

  bool isDiscovering_ = false;            // guarded by mu_
  model::HotspotState hotspotState_;      // guarded by mu_
  std::vector<model::PeerDevice> peers_;  // guarded by mu_
  // Requests the peer server holds for the user, oldest first. Guarded by mu_.
  std::deque<model::IncomingTransferRequest> incoming_;
  std::deque<model::EndedTransferRequest> endedRequests_;    // guarded by mu_; newest last
  std::optional<model::TransferProgress> transferProgress_;  // guarded by mu_; latest of both
  std::optional<model::TransferProgress> sendProgress_;      // guarded by mu_
  std::optional<model::TransferProgress> receiveProgress_;   // guarded by mu_
  std::optional<model::FileItem> lastReceivedFile_;          // guarded by mu_
  int64_t sourceFilesVersion_ = 0;                           // guarded by mu_
  // The send jobs under way by their transferId, for CancelTransfer. Guarded by mu_.
  std::map<std::string, std::shared_ptr<std::stop_source>> sendJobs_;
  uint64_t nextJob_ = 0;  // guarded by mu_
  // The words for the latest send when it failed, and what a retry sends. Guarded by mu_;
  // cleared when a send starts or the send banner is dismissed.
  struct RetryJob {
    std::vector<std::string> peerIds;
    std::vector<std::string> paths;
    bool move = false;
  };
  std::optional<model::SendError> sendError_;
  std::optional<RetryJob> retry_;
  std::string historyPath_;
  std::vector<TransferRecord> history_;  // guarded by mu_; newest first
  int64_t historyVersion_ = 0;           // guarded by mu_
  bool historyDirty_ = false;            // guarded by mu_: a change not written yet
  bool historyWriting_ = false;          // guarded by mu_: a thread is writing the file

  // Hosts the user added by hand, kept through evictions from peers_. Guarded by mu_.
  std::set<std::string> manualHosts_;
  // When mDNS last reported a peer at each address (Unix ms). Guarded by mu_; pruned as it grows.
  std::map<std::string, int64_t> mdnsSeen_;
  // This installation's key, from the identity file beside the settings; set once by Start.
  // Guarded by mu_.
  std::optional<DeviceIdentity> identity_;
  // Every key a peer advertised this run, with the name it went by, first seen first: a name
  // once held by a key stays that key's when its entry leaves the list (eviction, discovery
  // switched off). Guarded by mu_; kept through StopDiscovery.
  PinnedPeers seenKeys_;
  // The same keys and names in the same order, in the form the merge reads: kept beside the store
  // rather than rebuilt for every report. Guarded by mu_.
  std::vector<KnownIdentity> knownKeys_;

  // Devices trusted by key, as the settings file keeps them (every entry trusted, at most
  // kMaxTrustedDevices). The peer server trusts the same keys. Guarded by mu_.
  PinnedPeers trustedDevices_;
  // Keys whose sender the user accepted this run, with its name: known devices. Guarded by mu_.
  PinnedPeers acceptedKeys_;
  // The name each sender the user accepted went by, by consent key, for the maySend list. Guarded
  // by mu_; at most kMaxPeers entries.
  std::map<std::string, std::string> senderNames_;

  StateListener onStateChange_;
  TransferEvents events_;
  mutable DigestCache digests_;  // its own lock; shared by every send job
  // What this run knows of the peers sent to, and the connections kept to our own devices
  // between files; its own lock; shared by every send job.
  mutable PeerLinks links_;
  // The keys addresses showed this run, for the no-downgrade rule of every request to them; its
  // own lock; kept through StopDiscovery.
  PeerKeys keys_;
  // This installation's TLS client context, made by Start from identity_. Guarded by mu_.
  std::shared_ptr<const TlsContext> tlsClient_;

  // Declared after the state their callbacks touch, so they go first.
  std::unique_ptr<sync::PeerServer> server_;
  std::unique_ptr<UDPDiscovery> udp_;  // guarded by mu_; created once by Start, then kept
  // Guarded by mu_; created once by Start. Started on a background task, and only while this
  // machine has a LAN address.
  std::unique_ptr<MDNSDiscovery> mdns_;
  TaskGroup tasks_;
};

}  // namespace lumodesk::sync
