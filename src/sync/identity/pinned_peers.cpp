/*
 * Keeps the devices met as a vector searched linearly by fingerprint, and turns it into and out of
 * its JSON array. Remember adds or renames a device, while SetTrusted and Forget act only on
 * devices already kept. Decoding rebuilds the store through Remember and SetTrusted, so stored
 * entries pass the same fingerprint check, name cut and cap as live reports.
 */
#include "sync/identity/pinned_peers.h"

#include <algorithm>

#include "sync/identity/fingerprint.h"
#include "sync/identity/limits.h"

namespace lumodesk::sync {

namespace {

// One search shared by the const Find and the mutating methods; its cost grows with the list,
// which Remember caps at kMaxPinnedPeers.
PinnedPeer* findIn(std::vector<PinnedPeer>& peers, std::string_view fingerprint) {
  auto it = std::find_if(peers.begin(), peers.end(),
                         [&](const PinnedPeer& p) { return p.fingerprint == fingerprint; });
  return it == peers.end() ? nullptr : &*it;
}

}  // namespace

std::string cutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text is longer than maxBytes here, so text[end] exists. For "aé" (61 C3 A9) with maxBytes 2,
  // text[2] is the continuation byte A9, so end steps back to 1 and "a" is kept.
  std::size_t end = maxBytes;
  // Back over continuation bytes to the start of the sequence that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

const PinnedPeer* PinnedPeers::Find(std::string_view fingerprint) const {
  // findIn only reads the vector, and its result goes back out as a const pointer.
  return findIn(const_cast<std::vector<PinnedPeer>&>(peers_), fingerprint);
}

bool PinnedPeers::IsTrusted(std::string_view fingerprint) const {
  const PinnedPeer* peer = Find(fingerprint);
  return peer != nullptr && peer->trusted;
}

bool PinnedPeers::Remember(std::string_view fingerprint, std::string_view name, int64_t nowMs) {
  if (!IsFingerprint(fingerprint)) return false;
  if (PinnedPeer* known = findIn(peers_, fingerprint)) {
    known->name = cutUtf8(name, kMaxPinnedNameBytes);
    return true;
  }
  // The cap stops only new devices; a known one is still renamed when the store is full.
  if (peers_.size() >= kMaxPinnedPeers) return false;
  peers_.push_back({std::string(fingerprint), cutUtf8(name, kMaxPinnedNameBytes), nowMs, false});
  return true;
}

bool PinnedPeers::SetTrusted(std::string_view fingerprint, bool trusted) {
  PinnedPeer* known = findIn(peers_, fingerprint);
  if (known == nullptr) return false;
  known->trusted = trusted;
  return true;
}

bool PinnedPeers::Forget(std::string_view fingerprint) {
  auto it = std::find_if(peers_.begin(), peers_.end(),
                         [&](const PinnedPeer& p) { return p.fingerprint == fingerprint; });
  if (it == peers_.end()) return false;
  peers_.erase(it);
  return true;
}

Json EncodePinnedPeers(const PinnedPeers& peers) {
  Json list = Json::array();
  for (const PinnedPeer& peer : peers.List()) {
    Json entry = Json::object();
    entry["fingerprint"] = peer.fingerprint;
    entry["name"] = peer.name;
    entry["firstSeen"] = peer.firstSeen;
    entry["trusted"] = peer.trusted;
    list.push_back(std::move(entry));
  }
  return list;
}

PinnedPeers DecodePinnedPeers(const Json& value) {
  PinnedPeers peers;
  if (!value.is_array()) return peers;
  std::size_t read = 0;
  for (const Json& entry : value) {
    // Skipped entries count too, so a stored list of invalid entries is still read only up to
    // kMaxPinnedPeers.
    if (read++ >= kMaxPinnedPeers) break;
    if (!entry.is_object()) continue;
    auto fp = entry.find("fingerprint");
    if (fp == entry.end() || !fp->is_string()) continue;
    const std::string fingerprint = fp->get<std::string>();
    // The first entry with a fingerprint wins; without this check, a later copy would rename it
    // through Remember.
    if (!IsFingerprint(fingerprint) || peers.Find(fingerprint) != nullptr) continue;
    auto name = entry.find("name");
    auto seen = entry.find("firstSeen");
    auto trusted = entry.find("trusted");
    const int64_t firstSeen =
        seen != entry.end() && seen->is_number_integer() ? seen->get<int64_t>() : 0;
    peers.Remember(fingerprint,
                   name != entry.end() && name->is_string() ? name->get<std::string>() : "",
                   firstSeen);
    peers.SetTrusted(fingerprint,
                     trusted != entry.end() && trusted->is_boolean() && trusted->get<bool>());
  }
  return peers;
}

}  // namespace lumodesk::sync
