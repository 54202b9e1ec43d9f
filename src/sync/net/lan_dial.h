// Opening TCP connections to peers from the local address on their network.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/fd.h"
#include "core/result.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {

// An open TCP connection; closes its socket when destroyed.
class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  int Fd() const { return fd_.get(); }
  bool IsOpen() const { return fd_.valid(); }
  // Hands the socket over to the caller, who then closes it.
  int Release() { return fd_.release(); }
  void Close() { fd_.reset(); }
  // "ip:port" of this end and of the peer's end; empty when the socket cannot tell.
  std::string LocalAddress() const;
  std::string RemoteAddress() const;

 private:
  UniqueFd fd_;
};

// How DialLanTCP goes about a host: the address it dials ("host:port", "[host]:port" for a host
// with ":") and the local address of the first, bound attempt, when there is one.
struct LanDialPlan {
  std::string targetHost;
  std::string targetAddress;
  std::optional<std::string> bindIP;
};
LanDialPlan planLanDial(std::string_view host, int port, std::span<const InterfaceSnapshot> system,
                        const HostResolver& resolve);

// Connects over IPv4 TCP to a peer, first from the local LAN address that matches it, then, when
// that is impossible or fails, from any address. A target host that is not a dotted IPv4 address
// is resolved once, by the given resolver, before both attempts. Each attempt is limited by the
// time-out (none when it is zero or less), so the whole call can take twice that; a name lookup
// is limited only by the resolver's own time limits. The connection has keep-alive probes every
// 30 s and no-delay on. The error is that of the last attempt. When stop fires, an attempt still
// connecting ends at once with "operation canceled" and no other is made, so that a shutdown
// never waits out a connect to a silent address. Callers pass the system's interfaces
// (EnumerateInterfaces) and resolver (ResolveWithSystem); tests their own.
Result<TcpConnection> DialLanTCP(std::string_view host, int port, std::chrono::milliseconds timeout,
                                 std::span<const InterfaceSnapshot> system,
                                 const HostResolver& resolve, std::stop_token stop = {});

}  // namespace lumodesk::sync
