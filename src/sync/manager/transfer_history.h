// Recent transfers: the last files this device sent and received, kept across runs in
// history.json beside the settings file, newest first.
//
// Format: one JSON object; unknown members are ignored, so later versions may add some:
//   {
//     "entries": [
//       {"id": "<uuid>", "direction": "send", "outcome": "sent", "fileName": "report.pdf",
//        "path": "/home/u/Downloads/report.pdf", "size": 1048576, "time": 1766030000000,
//        "peerId": "192.168.1.7:8922", "peerName": "Bravo", "peerFingerprint": "<64 hex>",
//        "message": "Sent to Bravo!"},
//       ...
//     ]
//   }
// Reading is lenient: a file that is missing, too large, or not a JSON object reads as no entries;
// an entry that is not an object, or lacks a direction, an outcome or a file name as text, is
// skipped and the others are kept. Text members are cut to their bounds, and at most
// kMaxHistoryEntries entries are read.
//
// Paths never come from the LAN: a sent file's path is the source this device's user chose, a
// received file's the place this device stored it in (or the copy it already had).
//
// Saves write the whole list through a temporary file that is synced and then renamed over the
// old one (ReplaceFile), so a crash leaves the old list or the new one, never half of one. A new
// file gets mode 0600, like the settings file. The functions keep no state; the caller
// serialises saves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumodesk::sync {

// Entries kept: a glance back over the day's transfers, not a log.
inline constexpr std::size_t kMaxHistoryEntries = 50;
// Bounds of the text members: a name or a message from another device (a sender's name, a
// file name it offered) is the LAN's text and is cut here, so the file stays small whatever
// devices say. Paths get the system's own limit.
inline constexpr std::size_t kMaxHistoryText = 512;
inline constexpr std::size_t kMaxHistoryPath = 4096;
// Far above kMaxHistoryEntries entries at their bounds; a larger file is not ours and reads as
// empty.
inline constexpr std::size_t kMaxHistoryFileBytes = 1 << 20;

// The words of "direction".
inline constexpr std::string_view kHistorySend = "send";
inline constexpr std::string_view kHistoryReceive = "receive";
// The words of "outcome". The set is open: readers show a word they do not know as it stands,
// and a later version may add some (a cancelled transfer, say).
inline constexpr std::string_view kOutcomeSent = "sent";
inline constexpr std::string_view kOutcomeSkipped = "skipped";  // the peer had it already
inline constexpr std::string_view kOutcomeReceived = "received";
inline constexpr std::string_view kOutcomeDuplicate = "duplicate";  // this device had it already
inline constexpr std::string_view kOutcomeDeclined = "declined";
inline constexpr std::string_view kOutcomeFailed = "failed";

struct TransferRecord {
  std::string id;
  std::string direction;  // kHistorySend or kHistoryReceive
  std::string outcome;
  std::string fileName;
  std::string path;  // empty when nothing was stored (a declined or failed receive)
  int64_t size = 0;
  int64_t time = 0;  // Unix milliseconds
  // The device: for a send, the peer's id and key as listed when the send began, so that a retry
  // can find it again; for a receive, the name the sender gave.
  std::string peerId;
  std::string peerName;
  std::string peerFingerprint;
  std::string message;  // what the transfer ended with, as the banner showed it
};

// history.json in the settings file's folder; empty when there is no settings file.
std::string HistoryPath(std::string_view settingsPath);

// Puts the record first and drops the oldest past kMaxHistoryEntries; text members are cut to
// their bounds (at a character boundary).
void AddTransferRecord(std::vector<TransferRecord>& list, TransferRecord record);

Json ToJson(const TransferRecord& record);
std::string EncodeHistory(const std::vector<TransferRecord>& list);
std::vector<TransferRecord> DecodeHistory(std::string_view text);

std::vector<TransferRecord> LoadHistory(const std::string& path);
// Writes the whole list. Success without effect when path is empty.
Status SaveHistory(const std::string& path, const std::vector<TransferRecord>& list);

}  // namespace lumodesk::sync
