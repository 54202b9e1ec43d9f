#include "sync/identity/tls_transport.h"

#include <fcntl.h>

#include <cerrno>

namespace lumodesk::sync {

Result<std::unique_ptr<http::Transport>> AcceptTlsOrPlain(const TlsContext& server, int sock,
                                                          Deadline deadline) {
  auto first = PeekFirstByte(sock, deadline);
  if (!first) return std::unexpected(first.error());
  // A close before any byte is left to the head's reader, which sees the end as usual.
  if (*first != FirstByte::kTlsHandshake) return std::unique_ptr<http::Transport>();
  UniqueFd own(::fcntl(sock, F_DUPFD_CLOEXEC, 0));
  if (!own) return SysFail("dup", "socket", errno);
  auto conn = TlsConnection::Accept(server, std::move(own), deadline);
  if (!conn) return std::unexpected(conn.error());
  return std::unique_ptr<http::Transport>(std::make_unique<TlsTransport>(std::move(*conn)));
}

}  // namespace lumodesk::sync
