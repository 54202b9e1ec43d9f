// The records the UI API exchanges. Members are named like their JSON keys and written in the
// order declared here; ToJson gives each record's exact JSON shape (which members are omitted
// when empty, which lists are null when absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumodesk::model {

enum class FileCategory { kImages, kVideos, kAudio, kDocuments, kArchives, kApps, kOther };
// "IMAGES", "VIDEOS", ... "OTHER".
std::string_view CategoryName(FileCategory c);

enum class DevicePlatform { kAndroid, kIOS, kMac, kWindows, kLinux, kUnknown };
// "ANDROID", "IOS", "MAC", "WINDOWS", "LINUX", "UNKNOWN".
std::string_view PlatformName(DevicePlatform p);
// The display label: "Android", "iOS", "macOS", "Windows", "Linux"; "Device" for UNKNOWN.
std::string_view Label(DevicePlatform p);
// A platform word from a peer, trimmed and compared in upper case; anything unknown is kUnknown.
DevicePlatform parsePlatform(std::string_view word);

struct DownloadSource {
  std::string displayName;
  std::string colorHex;
};

struct FileItem {
  std::string id;
  std::string name;
  std::string path;
  int64_t size = 0;
  std::string formattedSize;
  int64_t lastModified = 0;
  std::string timestamp;
  std::string timeBucket;
  bool isDirectory = false;
  bool isProtected = false;
  std::string extension;
  DownloadSource source;
  FileCategory category = FileCategory::kOther;
};

struct FolderAccessIssue {
  std::string path;
  std::string title;
  std::string guidance;
  bool canOpenPrivacySettings = false;
};

struct FileListingResult {
  std::vector<FileItem> items;                   // always written, [] when empty
  std::optional<FolderAccessIssue> accessIssue;  // omitted when absent
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string buildNumber;
  std::string buildDate;
  std::string websiteUrl;
};

struct QuickJumpItem {
  std::string id;
  std::string type;  // "file" or "url"
  std::string title;
  std::string subtitle;
  int64_t timestamp = 0;
  std::string url;                   // omitted when empty
  std::optional<FileItem> fileItem;  // omitted when absent
};

struct NoteItem {
  std::string id;
  std::string title;
  std::string content;
  std::vector<std::string> tags;  // always written, [] when empty
  std::string colorHex;
  bool isPinned = false;
  int64_t lastModified = 0;
  std::string timestamp;
  std::string filePath;
};

struct TransferProgress {
  std::string fileName;
  int64_t bytesTransferred = 0;
  int64_t totalBytes = 0;
  double percentage = 0;  // 0..1
  bool isCompleted = false;
  bool isError = false;
  std::string message;
  // What this program adds to the record; each key is written only when set, so a record without
  // them reads exactly as before.
  int64_t bytesPerSecond = 0;          // "bytesPerSecond": the smoothed speed, once known
  std::optional<int64_t> secondsLeft;  // "secondsLeft": at that speed, when the total is known
  int64_t fileIndex = 0;               // "fileIndex", "fileCount": this file's place in a batch
  int64_t fileCount = 0;               //   of several (1-based); 0 outside one
  bool isCancelled = false;            // "isCancelled": ended by a cancel (isError is set too)
  std::string transferId;  // "transferId": what a cancel names, while the transfer can be cancelled
  std::string filePath;    // "filePath": where the received file is, on a receiver's done record
};

class TransferRate;

// The records of a transfer, made the same way by every sender and receiver. Under way: the bytes
// moved so far of a total (0 while unknown) and the share done, as each side works it out.
TransferProgress ProgressUnderWay(std::string fileName, int64_t transferred, int64_t total,
                                  double fraction, std::string message);
// The same with the speed and the time left as rate measures them.
TransferProgress ProgressUnderWay(std::string fileName, int64_t transferred, int64_t total,
                                  double fraction, std::string message, const TransferRate& rate);
// Ended well: all size bytes moved (or none had to), at 100%.
TransferProgress ProgressDone(std::string fileName, int64_t size, std::string message);
// Ended in failure, telling how far it got: the share is that of total that moved, 0 without one.
TransferProgress ProgressFailed(std::string fileName, int64_t transferred, int64_t total,
                                std::string message);
// Ended by a cancel, on this side or the other, before the file was in place: a failure that the
// screen tells apart from the others.
TransferProgress ProgressCancelled(std::string fileName, int64_t transferred, int64_t total,
                                   std::string message);

// The files a request asks for at once, as the sender declared them: shown in the one question
// the whole batch gets.
struct IncomingBatch {
  int64_t count = 0;
  int64_t totalBytes = 0;
  std::string formattedSize;
  std::vector<std::string> names;  // the first few, cleaned; count tells how many there are
};

struct IncomingTransferRequest {
  std::string id;
  std::string senderName;
  DevicePlatform senderPlatform = DevicePlatform::kUnknown;
  std::string platformLabel;
  std::string senderHost;
  std::string fileName;
  int64_t fileSize = 0;
  std::string formattedSize;
  std::string verificationPin;
  // The key the sender proved over TLS (full and short form); both empty for a plain sender.
  std::string senderFingerprint;
  std::string senderShortFingerprint;
  // Who the sender is to this device: "known" (a key the user accepted before), "new" (a key
  // never accepted, under a name no accepted key holds), "changed" (a name whose accepted key was
  // another) or "plain" (not encrypted: no key, known by its address only).
  std::string senderIdentity;
  std::optional<IncomingBatch> batch;  // the "batch" key only when the request declares one
};

// A sender that may send files without asking now, as the "May Send Without Asking" card lists
// it.
struct StandingConsent {
  std::string id;    // what stopping it names: the sender's full fingerprint, or its address
  std::string name;  // as it last called itself; empty when this run never heard it
  // "device": trusted by its key, remembered across runs; "address": trusted by its address for
  // this run; "approved": allowed for the approval window after an accept.
  std::string kind;
  std::string shortFingerprint;  // empty for an address
  std::string host;              // the address, for an address or an approval without a key
  int64_t approvedUntil = 0;     // for "approved": the end of the window (Unix ms), else 0
};

// A request that stopped waiting without the user's answer, so that the screen can say so.
struct EndedTransferRequest {
  std::string id;
  std::string senderName;
  std::string fileName;
  std::string reason;  // "expired": nobody answered in time; "withdrawn": the sender left
};

// How far a peer entry's identity can be told (the identityStatus key).
enum class IdentityStatus {
  kNone,        // "none": a peer that never advertised a key; known by name and address only
  kVerified,    // "verified": advertised a key consistent with every report seen under it
  kUnverified,  // "unverified": claims the name of a device known by another key, or by none
};
std::string_view IdentityStatusName(IdentityStatus s);

struct PeerDevice {
  std::string id;
  std::string name;
  std::string host;
  int64_t port = 0;
  DevicePlatform platform = DevicePlatform::kUnknown;
  std::string platformLabel;
  bool isOnline = false;
  bool isTrusted = false;
  std::vector<std::string> candidateHosts;  // null when empty
  int64_t lastSeen = 0;
  // The key the device advertised: the full fingerprint (64 lower-case hex digits) and its short
  // form for people; both empty when it advertised none. An entry's fingerprint never changes.
  std::string fingerprint;
  std::string shortFingerprint;
  IdentityStatus identityStatus = IdentityStatus::kNone;
};

struct HotspotState {
  bool isHosting = false;
  bool isStarting = false;
  bool isWifiConnected = false;
  bool isInterfaceUp = false;
  bool needsManualToggle = false;
  std::string ssid;
  std::string password;
  std::string hotspotIp;
  std::string qrCodePayload;
  std::string guidance;
  std::string errorMessage;
};

// What the screen tells the user about this device's latest failed send: what happened and what
// to do, in plain words, and whether sending the same files to the same devices again can help.
// kind names the failure ("unreachable", "declined", "no-answer", "busy", "no-space",
// "read-only", "connection-lost", "file-missing", "file-unreadable", "refused").
struct SendError {
  std::string kind;
  std::string text;
  std::string advice;
  bool canRetry = false;
};

struct SyncSnapshot {
  std::string deviceName;
  DevicePlatform platform = DevicePlatform::kLinux;
  std::string localIp;
  int64_t port = 0;
  std::string devicePin;
  std::string webDropUrl;
  bool isDiscovering = false;
  bool hasWifiOrLan = false;
  HotspotState hotspot;
  std::vector<PeerDevice> peers;      // null when empty
  std::vector<FileItem> sharedFiles;  // null when empty
  std::optional<IncomingTransferRequest> incomingRequest;
  std::optional<TransferProgress> transferProgress;
  std::optional<FileItem> lastReceivedFile;
  int64_t sourceFilesVersion = 0;
  // Held requests besides incomingRequest (the oldest), each waiting for its own answer.
  int64_t incomingWaiting = 0;
  // The latest requests that ended unanswered, oldest first.
  std::vector<EndedTransferRequest> endedRequests;
  // The latest record of this device's own sends and of what it receives: transferProgress is
  // whichever came last, so one direction never hides the other's result.
  std::optional<TransferProgress> sendProgress;
  std::optional<TransferProgress> receiveProgress;
  // The short form of this installation's key, for the other side to compare; empty without one.
  std::string shortFingerprint;
  // Who may send without asking now: devices trusted by key first, then this run's others.
  std::vector<StandingConsent> maySend;
  // The words for this device's latest send when it failed; none once a send starts again or
  // the send banner is dismissed. canRetrySend: POST /api/sync/retry sends what failed again.
  std::optional<SendError> sendError;
  bool canRetrySend = false;
  // Changes with every entry of the recent transfers (/api/sync/history).
  int64_t historyVersion = 0;
};

// Used inside the program only; never sent to the UI.
struct ScannedWifiInfo {
  std::string ssid;
  std::string password;
  std::string security;
};

Json ToJson(const DownloadSource& v);
Json ToJson(const FileItem& v);
Json ToJson(const FolderAccessIssue& v);
Json ToJson(const FileListingResult& v);
Json ToJson(const AppInfo& v);
Json ToJson(const QuickJumpItem& v);
Json ToJson(const NoteItem& v);
Json ToJson(const TransferProgress& v);
Json ToJson(const SendError& v);
Json ToJson(const IncomingTransferRequest& v);
Json ToJson(const PeerDevice& v);
Json ToJson(const EndedTransferRequest& v);
Json ToJson(const StandingConsent& v);
Json ToJson(const HotspotState& v);
Json ToJson(const SyncSnapshot& v);

// The listing as EncodeJson(ToJson(v)) would write it, without building the Json value first:
// a listing of hundreds of items is written straight into one string.
std::string EncodeListingJson(const FileListingResult& v);

// A list of records as a JSON array ([] when empty).
template <typename T>
Json ToJsonList(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(ToJson(item));
  return out;
}

}  // namespace lumodesk::model
