// The keys this run has seen addresses show (beacon field 8, TXT fp): an address that showed a
// key is spoken to over TLS, pinned to that key, for the rest of the run, never in plain again,
// whatever later reports of it say. A report without a key never removes one.
//
// Threads: every member may be called from any thread; mu_ guards the table.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace lumodesk::sync {

// Addresses remembered; past it, new addresses are not (those already in keep their keys). The
// sender still pins the key of a peer list entry itself, so only a send to an entry without a key
// at an address beyond the bound would go in plain, as it would before any key was seen.
inline constexpr size_t kMaxKeyedAddresses = 4096;

class PeerKeys {
 public:
  // Notes that host (a clean IPv4 address) showed the key; a later key for it replaces the
  // earlier one, as a device that made a new key is reached by its latest announcement.
  void Note(const std::string& host, const std::string& fingerprint);
  // The key host last showed; empty when it showed none in this run.
  std::string For(const std::string& host) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> keys_;  // guarded by mu_
};

}  // namespace lumodesk::sync
