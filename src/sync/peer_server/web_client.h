// Browsers that touch the peer server (the Web Drop page, its uploads and downloads) are listed
// among the peers, so that the user can pick them as targets: a browser peer is "<ip>:web" and is
// never connected to; files sent to it are offered for download instead.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "model/records.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

// The browser peer that a request from remoteAddress reports, or nothing for a loopback address
// (127.*), an address of this machine (ownAddresses, GetAllLocalIPAddresses) or no IPv4 address
// at all. Platform and, when name is empty or "Device", the name come from the User-Agent
// ("iPhone (Web)", "Android (Web)", ... "Web Client (<ip>)"); any other name gets " (Web)"
// appended. port is this server's own.
std::optional<model::PeerDevice> WebClientPeer(std::string_view remoteAddress,
                                               std::string_view userAgent, std::string_view name,
                                               const std::set<std::string>& ownAddresses, int port,
                                               int64_t nowMs, const HostResolver& resolve);

// The names that browsers gave with their requests, by address. The Web Drop page names itself
// only when it asks and uploads; its polls, every 2 s, give none. Without this the entry would
// flip between the name the user was asked about ("Android phone (Web)") and the user-agent
// guess ("Android (Web)"). Holds the last kCapacity addresses; safe for any thread.
class WebClientNames {
 public:
  static constexpr std::size_t kCapacity = 64;

  // name when it is a real one (not empty, not "Device"), remembered for address; else the one
  // remembered for address, or name as it was.
  std::string Given(const std::string& address, std::string_view name);

 private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> names_;  // guarded by mu_
  std::deque<std::string> order_;                          // guarded by mu_, oldest first
};

}  // namespace lumodesk::sync
