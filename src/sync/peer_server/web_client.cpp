/*
 * Turns a browser's request into a peer record for the device list, and remembers the names
 * browsers give so that later unnamed requests show the same name. WebClientPeer resolves the
 * address, drops loopback and own addresses, and takes the platform and a fallback name from the
 * lowercased User-Agent. WebClientNames keeps a bounded map from address to name, evicting
 * addresses in the order they were first named.
 */
#include "sync/peer_server/web_client.h"

#include <fmt/format.h>

#include "core/text.h"

namespace lumodesk::sync {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

model::DevicePlatform platformOf(std::string_view agent) {
  using P = model::DevicePlatform;
  // Order matters: iPhone and iPad agents contain "like Mac OS X" and Android agents contain
  // "Linux", so the more specific tests come first.
  if (contains(agent, "iphone") || contains(agent, "ipad") || contains(agent, "ios"))
    return P::kIOS;
  if (contains(agent, "android")) return P::kAndroid;
  if (contains(agent, "macintosh") || contains(agent, "mac os")) return P::kMac;
  if (contains(agent, "windows")) return P::kWindows;
  if (contains(agent, "linux")) return P::kLinux;
  return P::kUnknown;
}

// "Device" counts as no name, so it falls back to the User-Agent guess just as an empty name does.
bool isRealName(std::string_view given) { return !given.empty() && given != "Device"; }

std::string nameOf(std::string_view agent, std::string_view given, std::string_view address) {
  if (isRealName(given)) return fmt::format("{} (Web)", given);
  if (contains(agent, "iphone")) return "iPhone (Web)";
  if (contains(agent, "ipad")) return "iPad (Web)";
  if (contains(agent, "android")) return "Android (Web)";
  if (contains(agent, "macintosh")) return "Mac (Web)";
  if (contains(agent, "windows")) return "PC (Web)";
  return fmt::format("Web Client ({})", address);
}

}  // namespace

std::optional<model::PeerDevice> WebClientPeer(std::string_view remoteAddress,
                                               std::string_view userAgent, std::string_view name,
                                               const std::set<std::string>& ownAddresses, int port,
                                               int64_t nowMs, const HostResolver& resolve) {
  const std::string address = ExtractCleanIPv4(remoteAddress, resolve);
  if (address.empty() || address.starts_with("127.") || ownAddresses.contains(address)) {
    return std::nullopt;
  }
  const std::string agent = ToLowerAscii(userAgent);
  model::PeerDevice peer;
  // The id is built from the address alone, so all browsers at one IPv4 address are a single peer,
  // and IsBrowserPeer recognises it by the ":web" suffix.
  peer.id = address + ":web";
  peer.name = nameOf(agent, name, address);
  peer.host = address;
  peer.port = port;
  peer.platform = platformOf(agent);
  peer.platformLabel = std::string(model::Label(peer.platform));
  peer.isOnline = true;
  peer.isTrusted = false;
  peer.candidateHosts = {address};
  peer.lastSeen = nowMs;
  return peer;
}

std::string WebClientNames::Given(const std::string& address, std::string_view name) {
  std::lock_guard lock(mu_);
  // An unnamed request takes the name remembered for its address, or gets its own name back
  // unchanged when none is remembered.
  if (!isRealName(name)) {
    auto it = names_.find(address);
    return it == names_.end() ? std::string(name) : it->second;
  }
  // insert_or_assign renames a known address without moving it in order_, so order_ holds each
  // address once and eviction follows first naming rather than the latest.
  auto [it, added] = names_.insert_or_assign(address, std::string(name));
  if (added) {
    order_.push_back(address);
    // Past kCapacity the address named longest ago is forgotten; for example, the 65th distinct
    // address evicts the first one.
    if (order_.size() > kCapacity) {
      names_.erase(order_.front());
      order_.pop_front();
    }
  }
  return it->second;
}

}  // namespace lumodesk::sync
