/*
 * Turns the transfer history list to and from its JSON text, and loads and saves it as one file.
 * AddTransferRecord and DecodeHistory both pass each record through bound, so lists built by them
 * keep text members within kMaxHistoryText bytes and paths within kMaxHistoryPath. Both also hold
 * at most kMaxHistoryEntries records. EncodeHistory runs ToJson over each record and wraps the
 * array under "entries"; DecodeHistory reads that shape back, defaulting missing or mistyped
 * members to empty text or zero. LoadHistory and SaveHistory add the file side, treating an empty
 * path as no file.
 */
#include "sync/manager/transfer_history.h"

#include "core/dirs.h"
#include "core/file_write.h"
#include "core/path.h"
#include "core/read_file.h"

namespace lumodesk::sync {

namespace {

// Owner-only read and write for the history file; the folder mode is what MakeDirAll is given.
constexpr mode_t kHistoryFileMode = 0600;
constexpr mode_t kHistoryDirMode = 0755;

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
std::string cut(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // Starts at the first byte that would be dropped and steps left while it is a continuation byte
  // (10xxxxxx), so a split sequence is dropped whole. Example: "aé" is 61 C3 A9; with max 2,
  // text[2] is A9, end becomes 1, and the result is "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

void bound(TransferRecord& r) {
  // All eight free-text members share one bound; only path gets the larger one.
  for (std::string* s : {&r.id, &r.direction, &r.outcome, &r.fileName, &r.peerId, &r.peerName,
                         &r.peerFingerprint, &r.message}) {
    *s = cut(std::move(*s), kMaxHistoryText);
  }
  r.path = cut(std::move(r.path), kMaxHistoryPath);
}

std::string text(const Json& entry, const char* key) {
  auto it = entry.find(key);
  // A missing key and a non-string value both read as empty text, which DecodeHistory treats as
  // absent.
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t number(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    // An unsigned value above INT64_MAX reads as 0 rather than wrapping negative; floats, text and
    // missing keys also read as 0.
    return v > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(v);
  }
  return 0;
}

}  // namespace

std::string HistoryPath(std::string_view settingsPath) {
  if (settingsPath.empty()) return {};
  return JoinPath(DirName(settingsPath), "history.json");
}

void AddTransferRecord(std::vector<TransferRecord>& list, TransferRecord record) {
  bound(record);
  // Newest goes to the front, so the resize cuts from the back: 50 records plus one become 51, and
  // the oldest is dropped.
  list.insert(list.begin(), std::move(record));
  if (list.size() > kMaxHistoryEntries) list.resize(kMaxHistoryEntries);
}

Json ToJson(const TransferRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["direction"] = r.direction;
  j["outcome"] = r.outcome;
  j["fileName"] = r.fileName;
  j["path"] = r.path;
  j["size"] = r.size;
  j["time"] = r.time;
  j["peerId"] = r.peerId;
  j["peerName"] = r.peerName;
  j["peerFingerprint"] = r.peerFingerprint;
  j["message"] = r.message;
  return j;
}

std::string EncodeHistory(const std::vector<TransferRecord>& list) {
  Json entries = Json::array();
  for (const auto& r : list) entries.push_back(ToJson(r));
  Json file = Json::object();
  file["entries"] = std::move(entries);
  return EncodeJson(file, 2);
}

std::vector<TransferRecord> DecodeHistory(std::string_view content) {
  const JsonBody body(content);
  std::vector<TransferRecord> list;
  const Json* entries = body.Find("entries");
  if (!entries || !entries->is_array()) return list;
  for (const Json& e : *entries) {
    // Stops reading once full, so a long array never builds more than kMaxHistoryEntries records.
    if (list.size() == kMaxHistoryEntries) break;
    if (!e.is_object()) continue;
    TransferRecord r;
    r.direction = text(e, "direction");
    r.outcome = text(e, "outcome");
    r.fileName = text(e, "fileName");
    // These three are required, so they are read and checked before anything else.
    if (r.direction.empty() || r.outcome.empty() || r.fileName.empty()) continue;
    r.id = text(e, "id");
    r.path = text(e, "path");
    // Negative size or time from the file clamps to 0.
    r.size = std::max<int64_t>(0, number(e, "size"));
    r.time = std::max<int64_t>(0, number(e, "time"));
    r.peerId = text(e, "peerId");
    r.peerName = text(e, "peerName");
    r.peerFingerprint = text(e, "peerFingerprint");
    r.message = text(e, "message");
    // File text can exceed the bounds, so it is cut just as a new record would be.
    bound(r);
    list.push_back(std::move(r));
  }
  return list;
}

std::vector<TransferRecord> LoadHistory(const std::string& path) {
  if (path.empty()) return {};
  auto file = ReadWholeFile(path, kMaxHistoryFileBytes);
  // A read that yields nothing, including a file over kMaxHistoryFileBytes, gives an empty list.
  return file ? DecodeHistory(file->text) : std::vector<TransferRecord>{};
}

Status SaveHistory(const std::string& path, const std::vector<TransferRecord>& list) {
  if (path.empty()) return {};
  // The folder must exist before ReplaceFile can write into it; its failure is returned unchanged.
  if (auto made = MakeDirAll(DirName(path), kHistoryDirMode); !made) return made;
  return ReplaceFile(path, EncodeHistory(list), kHistoryFileMode);
}

}  // namespace lumodesk::sync
