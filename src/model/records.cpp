/*
 * Turns the model's records into JSON for the UI and builds TransferProgress values. Enums map to
 * upper-case wire words, or to display labels through Label; each ToJson overload fills a Json
 * object member by member, nesting the overloads of its parts. EncodeListingJson writes a listing
 * straight into a string, with the same keys as ToJson for FileItem and FileListingResult, without
 * building a Json tree; changing a key in one needs the same change in the other. The progress
 * helpers all start from the plain ProgressUnderWay and then set the rate or the completed, error
 * and cancelled flags.
 */
#include "model/records.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/text.h"
#include "model/transfer_rate.h"

namespace lumodesk::model {

std::string_view CategoryName(FileCategory c) {
  switch (c) {
    case FileCategory::kImages:
      return "IMAGES";
    case FileCategory::kVideos:
      return "VIDEOS";
    case FileCategory::kAudio:
      return "AUDIO";
    case FileCategory::kDocuments:
      return "DOCUMENTS";
    case FileCategory::kArchives:
      return "ARCHIVES";
    case FileCategory::kApps:
      return "APPS";
    case FileCategory::kOther:
      return "OTHER";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "OTHER";
}

std::string_view PlatformName(DevicePlatform p) {
  switch (p) {
    case DevicePlatform::kAndroid:
      return "ANDROID";
    case DevicePlatform::kIOS:
      return "IOS";
    case DevicePlatform::kMac:
      return "MAC";
    case DevicePlatform::kWindows:
      return "WINDOWS";
    case DevicePlatform::kLinux:
      return "LINUX";
    case DevicePlatform::kUnknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

// The display text, unlike PlatformName's wire word; kUnknown shows as "Device".
std::string_view Label(DevicePlatform p) {
  switch (p) {
    case DevicePlatform::kIOS:
      return "iOS";
    case DevicePlatform::kMac:
      return "macOS";
    case DevicePlatform::kLinux:
      return "Linux";
    case DevicePlatform::kAndroid:
      return "Android";
    case DevicePlatform::kWindows:
      return "Windows";
    case DevicePlatform::kUnknown:
      return "Device";
  }
  return "Device";
}

// Trimmed and upper-cased first, so " ios " and "iOs" are both kIOS; anything else, including
// empty text, is kUnknown. Each PlatformName word parses back to its platform, "UNKNOWN" through
// the fallback.
DevicePlatform parsePlatform(std::string_view word) {
  std::string w = ToUpperAscii(TrimSpace(word));
  if (w == "IOS") return DevicePlatform::kIOS;
  if (w == "MAC") return DevicePlatform::kMac;
  if (w == "LINUX") return DevicePlatform::kLinux;
  if (w == "ANDROID") return DevicePlatform::kAndroid;
  if (w == "WINDOWS") return DevicePlatform::kWindows;
  return DevicePlatform::kUnknown;
}

namespace {
// An empty optional becomes JSON null instead of an omitted key.
template <typename T>
Json OptionalToJson(const std::optional<T>& v) {
  return v ? ToJson(*v) : Json(nullptr);
}
// An empty list becomes null, not [], so the UI sees null when there are no peers or shared files.
template <typename T>
Json ListOrNull(const std::vector<T>& items) {
  return items.empty() ? Json(nullptr) : ToJsonList(items);
}
}  // namespace

Json ToJson(const DownloadSource& v) {
  Json j = Json::object();
  j["displayName"] = v.displayName;
  j["colorHex"] = v.colorHex;
  return j;
}

Json ToJson(const FileItem& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["path"] = v.path;
  j["size"] = v.size;
  j["formattedSize"] = v.formattedSize;
  j["lastModified"] = v.lastModified;
  j["timestamp"] = v.timestamp;
  j["timeBucket"] = v.timeBucket;
  j["isDirectory"] = v.isDirectory;
  j["isProtected"] = v.isProtected;
  j["extension"] = v.extension;
  j["source"] = ToJson(v.source);
  j["category"] = CategoryName(v.category);
  return j;
}

Json ToJson(const FolderAccessIssue& v) {
  Json j = Json::object();
  j["path"] = v.path;
  j["title"] = v.title;
  j["guidance"] = v.guidance;
  j["canOpenPrivacySettings"] = v.canOpenPrivacySettings;
  return j;
}

Json ToJson(const FileListingResult& v) {
  Json j = Json::object();
  j["items"] = ToJsonList(v.items);
  // Unlike the optionals in SyncSnapshot, a missing access issue leaves the key out entirely.
  if (v.accessIssue) j["accessIssue"] = ToJson(*v.accessIssue);
  return j;
}

namespace {

void appendInt(std::string& out, int64_t n) {
  // 24 bytes hold any int64, whose longest text is 20 characters with its sign.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

// One member: the comma before all but the first, the key, the colon. Keys are plain ASCII.
void appendKey(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

// The members in ToJson(FileItem)'s order.
void appendFileItem(std::string& out, const FileItem& v) {
  // Only the first member skips the comma; the nested source object starts over with first set in
  // the same way.
  appendKey(out, "id", true);
  AppendJsonString(out, v.id);
  appendKey(out, "name");
  AppendJsonString(out, v.name);
  appendKey(out, "path");
  AppendJsonString(out, v.path);
  appendKey(out, "size");
  appendInt(out, v.size);
  appendKey(out, "formattedSize");
  AppendJsonString(out, v.formattedSize);
  appendKey(out, "lastModified");
  appendInt(out, v.lastModified);
  appendKey(out, "timestamp");
  AppendJsonString(out, v.timestamp);
  appendKey(out, "timeBucket");
  AppendJsonString(out, v.timeBucket);
  appendKey(out, "isDirectory");
  // Booleans and integers go in as bare JSON literals; only texts go through AppendJsonString for
  // quoting and escaping.
  out += v.isDirectory ? "true" : "false";
  appendKey(out, "isProtected");
  out += v.isProtected ? "true" : "false";
  appendKey(out, "extension");
  AppendJsonString(out, v.extension);
  appendKey(out, "source");
  out += '{';
  appendKey(out, "displayName", true);
  AppendJsonString(out, v.source.displayName);
  appendKey(out, "colorHex");
  AppendJsonString(out, v.source.colorHex);
  out += '}';
  appendKey(out, "category");
  AppendJsonString(out, CategoryName(v.category));
}

}  // namespace

std::string EncodeListingJson(const FileListingResult& v) {
  std::string out;
  // An item takes some 400 bytes, most of them its path twice.
  out.reserve(32 + v.items.size() * 400);
  out += "{\"items\":[";
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    appendFileItem(out, v.items[i]);
    out += '}';
  }
  out += ']';
  if (v.accessIssue) {
    appendKey(out, "accessIssue");
    // The access issue is few small fields and goes through ToJson and EncodeJson rather than
    // hand-written members.
    out += EncodeJson(ToJson(*v.accessIssue));
  }
  out += '}';
  return out;
}

Json ToJson(const AppInfo& v) {
  Json j = Json::object();
  j["name"] = v.name;
  j["version"] = v.version;
  j["buildNumber"] = v.buildNumber;
  j["buildDate"] = v.buildDate;
  j["websiteUrl"] = v.websiteUrl;
  return j;
}

Json ToJson(const QuickJumpItem& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["type"] = v.type;
  j["title"] = v.title;
  j["subtitle"] = v.subtitle;
  j["timestamp"] = v.timestamp;
  // url and fileItem are omitted, not written as null, when empty or absent.
  if (!v.url.empty()) j["url"] = v.url;
  if (v.fileItem) j["fileItem"] = ToJson(*v.fileItem);
  return j;
}

Json ToJson(const NoteItem& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["title"] = v.title;
  j["content"] = v.content;
  // The tag list becomes a JSON array of strings, empty when there are none.
  j["tags"] = v.tags;
  j["colorHex"] = v.colorHex;
  j["isPinned"] = v.isPinned;
  j["lastModified"] = v.lastModified;
  j["timestamp"] = v.timestamp;
  j["filePath"] = v.filePath;
  return j;
}

// The base builder: it sets the counts and fraction as given and leaves the completed, error and
// cancelled flags at their defaults.
TransferProgress ProgressUnderWay(std::string fileName, int64_t transferred, int64_t total,
                                  double fraction, std::string message) {
  TransferProgress p;
  p.fileName = std::move(fileName);
  p.bytesTransferred = transferred;
  p.totalBytes = total;
  p.percentage = fraction;
  p.message = std::move(message);
  return p;
}

TransferProgress ProgressDone(std::string fileName, int64_t size, std::string message) {
  // A finished transfer reports its size as both bytes transferred and total, with fraction 1.0.
  TransferProgress p = ProgressUnderWay(std::move(fileName), size, size, 1.0, std::move(message));
  p.isCompleted = true;
  return p;
}

TransferProgress ProgressFailed(std::string fileName, int64_t transferred, int64_t total,
                                std::string message) {
  // A zero or negative total gives fraction 0 instead of dividing by it; 250 of 1000 gives 0.25.
  const double fraction =
      total > 0 ? static_cast<double>(transferred) / static_cast<double>(total) : 0;
  TransferProgress p =
      ProgressUnderWay(std::move(fileName), transferred, total, fraction, std::move(message));
  p.isError = true;
  return p;
}

TransferProgress ProgressUnderWay(std::string fileName, int64_t transferred, int64_t total,
                                  double fraction, std::string message, const TransferRate& rate) {
  TransferProgress p =
      ProgressUnderWay(std::move(fileName), transferred, total, fraction, std::move(message));
  p.bytesPerSecond = rate.BytesPerSecond();
  // The time left is asked for only while bytes are moving; with no rate there is no secondsLeft
  // and the key stays out of the JSON.
  if (p.bytesPerSecond > 0) p.secondsLeft = rate.SecondsLeft(total);
  return p;
}

TransferProgress ProgressCancelled(std::string fileName, int64_t transferred, int64_t total,
                                   std::string message) {
  // Built on ProgressFailed, so a cancelled transfer carries isError as well as isCancelled.
  TransferProgress p = ProgressFailed(std::move(fileName), transferred, total, std::move(message));
  p.isCancelled = true;
  return p;
}

Json ToJson(const TransferProgress& v) {
  Json j = Json::object();
  j["fileName"] = v.fileName;
  j["bytesTransferred"] = v.bytesTransferred;
  j["totalBytes"] = v.totalBytes;
  // Whole fractions are written as plain integers (0, 1), like every other number.
  if (v.percentage == std::trunc(v.percentage) && std::fabs(v.percentage) < 1e15) {
    j["percentage"] = static_cast<int64_t>(v.percentage);
  } else {
    j["percentage"] = v.percentage;
  }
  j["isCompleted"] = v.isCompleted;
  j["isError"] = v.isError;
  j["message"] = v.message;
  // Rate, time left, file position, cancellation, transfer id and file path are written only when
  // set, so their keys are absent otherwise.
  if (v.bytesPerSecond > 0) j["bytesPerSecond"] = v.bytesPerSecond;
  if (v.secondsLeft) j["secondsLeft"] = *v.secondsLeft;
  // fileIndex and fileCount go out together, only when fileCount is positive.
  if (v.fileCount > 0) {
    j["fileIndex"] = v.fileIndex;
    j["fileCount"] = v.fileCount;
  }
  if (v.isCancelled) j["isCancelled"] = true;
  if (!v.transferId.empty()) j["transferId"] = v.transferId;
  if (!v.filePath.empty()) j["filePath"] = v.filePath;
  return j;
}

Json ToJson(const IncomingTransferRequest& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["senderName"] = v.senderName;
  j["senderPlatform"] = PlatformName(v.senderPlatform);
  j["platformLabel"] = v.platformLabel;
  j["senderHost"] = v.senderHost;
  j["fileName"] = v.fileName;
  j["fileSize"] = v.fileSize;
  j["formattedSize"] = v.formattedSize;
  j["verificationPin"] = v.verificationPin;
  j["senderFingerprint"] = v.senderFingerprint;
  j["senderShortFingerprint"] = v.senderShortFingerprint;
  j["senderIdentity"] = v.senderIdentity;
  // The batch object appears only when the request covers a batch; otherwise the key is absent.
  if (v.batch) {
    Json b = Json::object();
    b["count"] = v.batch->count;
    b["totalBytes"] = v.batch->totalBytes;
    b["formattedSize"] = v.batch->formattedSize;
    b["names"] = v.batch->names;
    j["batch"] = std::move(b);
  }
  return j;
}

Json ToJson(const StandingConsent& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["shortFingerprint"] = v.shortFingerprint;
  j["host"] = v.host;
  j["approvedUntil"] = v.approvedUntil;
  return j;
}

Json ToJson(const PeerDevice& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["host"] = v.host;
  j["port"] = v.port;
  j["platform"] = PlatformName(v.platform);
  j["platformLabel"] = v.platformLabel;
  j["isOnline"] = v.isOnline;
  j["isTrusted"] = v.isTrusted;
  // An empty host list is written as null, the same rule as ListOrNull.
  j["candidateHosts"] = v.candidateHosts.empty() ? Json(nullptr) : Json(v.candidateHosts);
  j["lastSeen"] = v.lastSeen;
  j["fingerprint"] = v.fingerprint;
  j["shortFingerprint"] = v.shortFingerprint;
  j["identityStatus"] = IdentityStatusName(v.identityStatus);
  return j;
}

// kNone and any value outside the enumerators read "none".
std::string_view IdentityStatusName(IdentityStatus s) {
  switch (s) {
    case IdentityStatus::kVerified:
      return "verified";
    case IdentityStatus::kUnverified:
      return "unverified";
    case IdentityStatus::kNone:
      break;
  }
  return "none";
}

Json ToJson(const EndedTransferRequest& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["senderName"] = v.senderName;
  j["fileName"] = v.fileName;
  j["reason"] = v.reason;
  return j;
}

Json ToJson(const SendError& v) {
  Json j = Json::object();
  j["kind"] = v.kind;
  j["text"] = v.text;
  j["advice"] = v.advice;
  j["canRetry"] = v.canRetry;
  return j;
}

Json ToJson(const HotspotState& v) {
  Json j = Json::object();
  j["isHosting"] = v.isHosting;
  j["isStarting"] = v.isStarting;
  j["isWifiConnected"] = v.isWifiConnected;
  j["isInterfaceUp"] = v.isInterfaceUp;
  j["needsManualToggle"] = v.needsManualToggle;
  j["ssid"] = v.ssid;
  j["password"] = v.password;
  j["hotspotIp"] = v.hotspotIp;
  j["qrCodePayload"] = v.qrCodePayload;
  j["guidance"] = v.guidance;
  j["errorMessage"] = v.errorMessage;
  return j;
}

Json ToJson(const SyncSnapshot& v) {
  Json j = Json::object();
  j["deviceName"] = v.deviceName;
  j["platform"] = PlatformName(v.platform);
  j["localIp"] = v.localIp;
  j["port"] = v.port;
  j["devicePin"] = v.devicePin;
  j["webDropUrl"] = v.webDropUrl;
  j["isDiscovering"] = v.isDiscovering;
  j["hasWifiOrLan"] = v.hasWifiOrLan;
  j["hotspot"] = ToJson(v.hotspot);
  // peers and sharedFiles are null when empty, while endedRequests and maySend below are always
  // arrays, empty or not.
  j["peers"] = ListOrNull(v.peers);
  j["sharedFiles"] = ListOrNull(v.sharedFiles);
  j["incomingRequest"] = OptionalToJson(v.incomingRequest);
  j["transferProgress"] = OptionalToJson(v.transferProgress);
  j["lastReceivedFile"] = OptionalToJson(v.lastReceivedFile);
  j["sourceFilesVersion"] = v.sourceFilesVersion;
  j["incomingWaiting"] = v.incomingWaiting;
  // Started as an empty array so the key is present, even with no ended requests, before any
  // element is pushed.
  j["endedRequests"] = Json::array();
  for (const auto& ended : v.endedRequests) j["endedRequests"].push_back(ToJson(ended));
  j["sendProgress"] = OptionalToJson(v.sendProgress);
  j["receiveProgress"] = OptionalToJson(v.receiveProgress);
  j["shortFingerprint"] = v.shortFingerprint;
  j["maySend"] = Json::array();
  for (const auto& standing : v.maySend) j["maySend"].push_back(ToJson(standing));
  j["sendError"] = OptionalToJson(v.sendError);
  j["canRetrySend"] = v.canRetrySend;
  j["historyVersion"] = v.historyVersion;
  return j;
}

}  // namespace lumodesk::model
