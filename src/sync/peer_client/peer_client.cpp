/*
 * Registers this device with another device's peer server. RegisterWithPeer reduces the host to a
 * clean IPv4 address and looks up any TLS key seen at that address. It then dials through
 * DialPeer, writes the request from BuildRegisterRequest, and accepts only a 200 head. Stop is
 * checked before dialing, after dialing and after the cut callback is installed, so a stop at any
 * point ends as "stopped" or as a failed read or write.
 */
#include "sync/peer_client/peer_client.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include "core/fd.h"
#include "core/text.h"
#include "http/client.h"
#include "sync/net/lan_address.h"
#include "sync/peer_client/peer_conn.h"
#include "sync/peer_client/peer_keys.h"

namespace lumodesk::sync {

std::string BuildRegisterRequest(std::string_view peerIP, int peerPort, std::string_view senderName,
                                 model::DevicePlatform senderPlatform, std::string_view senderHost,
                                 int myPort) {
  // Only the name is escaped; the other values go in as given. The body is empty, and the peer is
  // asked to close after answering.
  return fmt::format(
      "POST /peer/register HTTP/1.1\r\nHost: {}:{}\r\nX-Sender-Name: {}\r\n"
      "X-Sender-Platform: {}\r\nX-Sender-Host: {}\r\nX-Sender-Port: {}\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n",
      peerIP, peerPort, QueryEscape(senderName), model::PlatformName(senderPlatform), senderHost,
      myPort);
}

Status PeerClient::RegisterWithPeer(std::string_view host, int port, std::stop_token stop) const {
  const HostResolver& resolve = env.Resolver();
  std::string peerIP = ExtractCleanIPv4(host, resolve);
  if (peerIP.empty()) return Fail(fmt::format("invalid peer host: {}", host));
  if (stop.stop_requested()) return Fail("peer register: stopped");

  const auto view = env.View();
  // An address that showed a key is registered with over TLS to that key, or not at all.
  const std::string fingerprint = keys != nullptr ? keys->For(peerIP) : std::string();
  auto conn = DialPeer(peerIP, port, kRegisterDialTimeout, view->system, resolve, stop, fingerprint,
                       tls.get());
  // A dial that failed while stop was requested reports the stop rather than its own error.
  if (!conn && stop.stop_requested()) return Fail("peer register: stopped");
  if (!conn) return std::unexpected(conn.error());
  // A stop wakes the exchange below at once: reads and writes on a shut socket fail.
  const int fd = conn->Fd();
  std::stop_callback cut(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
  // If stop fired before the callback was registered, the callback has already shut the socket, so
  // this check reports the stop instead of an I/O failure.
  if (stop.stop_requested()) return Fail("peer register: stopped");

  // A single deadline bounds the write and the read together.
  const auto deadline = std::chrono::steady_clock::now() + kRegisterExchangeTimeout;
  std::string request =
      BuildRegisterRequest(peerIP, port, senderName, senderPlatform, view->primary, myPort);
  if (auto written = conn->Send(request, deadline); !written) return written;
  auto head = conn->ReadHead(deadline);
  if (!head) return std::unexpected(head.error());
  if (head->status != 200) return Fail(fmt::format("peer register returned HTTP {}", head->status));
  return {};
}

}  // namespace lumodesk::sync
