/*
 * Gives the sender one way to write and read a peer connection, bare or TLS: each member forwards
 * to the TLS transport when there is one and to the plain socket otherwise. DialPeer picks between
 * them by whether a fingerprint was given.
 */
#include "sync/peer_client/peer_conn.h"

#include <poll.h>
#include <sys/socket.h>

namespace lumodesk::sync {

namespace {

// Time for the closing notice of a connection the sender drops; a peer that takes nothing gets
// the bare close.
constexpr std::chrono::milliseconds kCloseNoticeTime{200};
// The handshake of a dial without a time limit of its own still ends: a server that never
// answers must not hold the sender.
constexpr std::chrono::milliseconds kHandshakeWithoutLimit{10'000};

}  // namespace

int PeerConn::Fd() const { return tls_ ? tls_->Fd() : plain_.Fd(); }

bool PeerConn::IsOpen() const { return tls_ != nullptr || plain_.IsOpen(); }

void PeerConn::Close() {
  if (tls_) {
    (void)tls_->Connection().Close(std::chrono::steady_clock::now() + kCloseNoticeTime);
    tls_.reset();
  }
  plain_.Close();
}

bool PeerConn::LooksIdle() const {
  if (!IsOpen()) return false;
  // A record already decoded and buffered is data that arrived, though polling the socket would
  // not show it.
  if (tls_ && tls_->Buffered()) return false;
  pollfd p{Fd(), POLLIN, 0};
  // A zero timeout makes poll a pure check: only 0 means idle, while any event such as a hang-up,
  // or a poll error (-1), counts as not idle.
  return ::poll(&p, 1, 0) == 0;
}

Status PeerConn::Send(std::string_view bytes, Deadline deadline, int flags) {
  if (tls_) return tls_->Write(bytes, deadline);
  return SendAll(plain_.Fd(), bytes, deadline, flags);
}

Result<http::ResponseHead> PeerConn::ReadHead(Deadline deadline) {
  if (tls_) return http::ReadResponseHead(*tls_, deadline);
  return http::ReadResponseHead(plain_.Fd(), deadline);
}

Result<std::string> PeerConn::ReadBody(const http::ResponseHead& head, size_t limit,
                                       Deadline deadline) {
  if (tls_) return http::ReadResponseBody(*tls_, head, limit, deadline);
  return http::ReadResponseBody(plain_.Fd(), head, limit, deadline);
}

Result<PeerConn> DialPeer(std::string_view host, int port, std::chrono::milliseconds timeout,
                          std::span<const InterfaceSnapshot> system, const HostResolver& resolve,
                          std::stop_token stop, std::string_view fingerprint,
                          const TlsContext* client) {
  // Checked before dialling, so a peer that showed a key is never even connected to without a
  // local context.
  if (!fingerprint.empty() && client == nullptr) {
    return Fail("tls handshake: this device has no key of its own");
  }
  auto dialed = DialLanTCP(host, port, timeout, system, resolve, stop);
  if (!dialed) return std::unexpected(dialed.error());
  if (fingerprint.empty()) return PeerConn(std::move(*dialed));
  const int fd = dialed->Fd();
  // Lives only through the handshake: a stop shuts the socket down so Connect fails at once, and a
  // stop already requested runs it immediately.
  std::stop_callback cut(stop, [fd] { ::shutdown(fd, SHUT_RDWR); });
  const auto deadline =
      std::chrono::steady_clock::now() + (timeout.count() > 0 ? timeout : kHandshakeWithoutLimit);
  auto tls = TlsConnection::Connect(*client, UniqueFd(dialed->Release()), fingerprint, deadline);
  if (!tls) return std::unexpected(tls.error());
  return PeerConn(std::move(*tls));
}

}  // namespace lumodesk::sync
