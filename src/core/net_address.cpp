/*
 * Renders IPv4 and IPv6 socket addresses through one helper that yields the IP text and port,
 * brackets IPv6 in "ip:port" texts, reads a socket's own or peer address through it, and splits
 * host:port texts at the last colon with bracket checks.
 */
#include "core/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace lumodesk {
namespace {

std::string ipText(const sockaddr_storage& ss, uint16_t& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    port = ntohs(a->sin_port);
    return buf;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    port = ntohs(a->sin6_port);
    return buf;
  }
  return {};
}

}  // namespace

std::string SockAddrText(const sockaddr_storage& ss) {
  uint16_t port = 0;
  std::string ip = ipText(ss, port);
  if (ip.empty()) return {};
  // A colon marks IPv6: "::1" with port 80 becomes "[::1]:80".
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + std::to_string(port);
  return ip + ":" + std::to_string(port);
}

std::string SockAddrIp(const sockaddr_storage& ss) {
  uint16_t port = 0;
  return ipText(ss, port);
}

std::string LocalAddressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return SockAddrText(ss);
}

std::string PeerAddressOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  return SockAddrText(ss);
}

std::optional<std::pair<std::string_view, std::string_view>> SplitHostPort(std::string_view hp) {
  // The last colon starts the port, so "[::1]:80" splits at index 5.
  size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    // The closing bracket must sit right before the port's colon; "[a]b:1" has it at 2 and the
    // colon at 4, so it is refused.
    if (end == std::string_view::npos || end + 1 != i) return std::nullopt;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // Without brackets the host may hold no colon, which refuses "a:b:c".
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // No opening bracket may follow the first character, and no closing bracket may follow the one
  // that ended the host.
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return std::pair{host, hp.substr(i + 1)};
}

}  // namespace lumodesk
