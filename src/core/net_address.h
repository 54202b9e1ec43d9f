// Texts of network addresses: socket addresses as "ip:port", and "host:port" split apart. The one
// home of these for the HTTP layer, LAN addressing and the UI bridge.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumodesk {

// "ip:port" of a socket address, "[ip6]:port" for IPv6; empty for other families.
std::string SockAddrText(const sockaddr_storage& ss);
// The IP alone, without brackets or port; empty for other families.
std::string SockAddrIp(const sockaddr_storage& ss);
// "ip:port" of a socket's own end and of its peer's end; empty when the socket cannot tell.
std::string LocalAddressOf(int fd);
std::string PeerAddressOf(int fd);

// Host and port of "host:port" or "[host]:port", in the manner of Go's net.SplitHostPort: the
// host loses its brackets, the port is the text after the last colon (possibly empty). nullopt
// when the text has no port part or misplaced brackets ("a:b:c", "[a]b:1").
std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view hp);

}  // namespace lumodesk
