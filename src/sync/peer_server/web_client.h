// Browsers that touch the peer server (the Web Drop page, its uploads and downloads) are listed
// among the peers, so that the user can pick them as targets: a browser peer is "<ip>:web" and is
// never connected to; files sent to it are offered for download instead.
#pragma once

#include <cstdint>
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

}  // namespace lumodesk::sync
