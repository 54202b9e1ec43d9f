// A connection to a peer server as the sender speaks over it: the bare socket of the plain
// protocol, or TLS 1.3 to one of our devices, whose key was checked against the fingerprint it
// advertised before a byte of ours went (TlsConnection::Connect).
//
// Threads: one at a time, as with a socket; it may be handed to another thread (PeerLinks).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"
#include "http/client.h"
#include "sync/identity/tls_context.h"
#include "sync/identity/tls_transport.h"
#include "sync/net/lan_dial.h"

namespace lumodesk::sync {

class PeerConn {
 public:
  PeerConn() = default;
  explicit PeerConn(TcpConnection plain) : plain_(std::move(plain)) {}
  explicit PeerConn(TlsConnection tls) : tls_(std::make_unique<TlsTransport>(std::move(tls))) {}

  int Fd() const;
  bool IsOpen() const;
  // Whether it speaks TLS.
  bool Sealed() const { return tls_ != nullptr; }
  // Closes the socket; over TLS after telling the peer in order, when there is room at once.
  void Close();
  // Nothing has arrived since the last answer was read: neither an end of stream, nor a stray
  // byte, nor a record decoded ahead.
  bool LooksIdle() const;

  // All of bytes within the deadline (flags for the bare socket only, as MSG_MORE).
  Status Send(std::string_view bytes, Deadline deadline, int flags = 0);
  Result<http::ResponseHead> ReadHead(Deadline deadline);
  Result<std::string> ReadBody(const http::ResponseHead& head, size_t limit, Deadline deadline);
  // The TLS connection, when it is one.
  TlsTransport* Tls() { return tls_.get(); }

 private:
  TcpConnection plain_;
  std::unique_ptr<TlsTransport> tls_;
};

// Connects as DialLanTCP does; with a fingerprint, then opens TLS with the client context and
// accepts the server only when its key has that fingerprint (kPeerKeyMismatch otherwise, with
// nothing of ours sent but the handshake). The handshake is bounded by timeout too, and a stop
// cuts it. Without a context, a fingerprint fails the dial: a device that showed a key is never
// spoken to in plain.
Result<PeerConn> DialPeer(std::string_view host, int port, std::chrono::milliseconds timeout,
                          std::span<const InterfaceSnapshot> system, const HostResolver& resolve,
                          std::stop_token stop, std::string_view fingerprint,
                          const TlsContext* client);

}  // namespace lumodesk::sync
