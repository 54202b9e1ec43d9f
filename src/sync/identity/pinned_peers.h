// The devices this one has met, by the fingerprint of their keys: a pure store, kept by its owner
// under its own lock, with the JSON form in which it goes into the settings file.
//
// A device is its key. A name is only what the device last called itself; two devices may share
// one, and a device that renames itself is still the one pinned. A peer is trusted only by the
// user's decision (SetTrusted), never by what it says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumodesk::sync {

struct PinnedPeer {
  std::string fingerprint;  // 64 lower-case hex digits
  std::string name;         // as last seen, at most kMaxPinnedNameBytes
  int64_t firstSeen = 0;    // milliseconds since the Unix epoch
  bool trusted = false;
};

class PinnedPeers {
 public:
  // The peer with this fingerprint, or nullptr.
  const PinnedPeer* Find(std::string_view fingerprint) const;
  bool IsTrusted(std::string_view fingerprint) const;

  // A device seen now under a name: a new one is added untrusted, first seen now; a known one
  // keeps its first sight and trust and takes the name. The name is cut to kMaxPinnedNameBytes at
  // a character boundary. False, and nothing changes, when fingerprint is not one or when the
  // store holds kMaxPinnedPeers and this one is new.
  bool Remember(std::string_view fingerprint, std::string_view name, int64_t nowMs);
  // The user's decision on a known peer; false when there is none of that fingerprint.
  bool SetTrusted(std::string_view fingerprint, bool trusted);
  // Forgets a peer; false when there was none.
  bool Forget(std::string_view fingerprint);

  // In the order they were first added.
  const std::vector<PinnedPeer>& List() const { return peers_; }

 private:
  std::vector<PinnedPeer> peers_;
};

// The JSON form: an array of {"fingerprint", "name", "firstSeen", "trusted"} objects, in the
// store's order.
Json EncodePinnedPeers(const PinnedPeers& peers);
// Reads that form leniently, like the rest of the settings: an entry that is not an object, whose
// fingerprint is missing or not one, or that repeats an earlier fingerprint is skipped; a missing
// or mistyped name, time or flag reads as empty, 0 or false (so a damaged entry is never trusted).
// A value that is not an array gives an empty store; entries past kMaxPinnedPeers are not read.
PinnedPeers DecodePinnedPeers(const Json& value);

// text cut to at most maxBytes, never inside a UTF-8 sequence.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace lumodesk::sync
