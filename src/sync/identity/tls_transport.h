// A TLS connection between our devices as the HTTP layer's transport, so that the server and the
// response readers speak through it without knowing OpenSSL.
#pragma once

#include <memory>

#include "core/result.h"
#include "http/transport.h"
#include "sync/identity/tls_connection.h"
#include "sync/identity/tls_context.h"

namespace lumodesk::sync {

class TlsTransport final : public http::Transport {
 public:
  explicit TlsTransport(TlsConnection conn) : conn_(std::move(conn)) {}

  int Fd() const override { return conn_.Fd(); }
  Result<size_t> Read(std::span<char> buf, std::optional<Deadline> deadline) override {
    return conn_.Read(buf, deadline);
  }
  bool Buffered() const override { return conn_.Pending(); }
  Status Write(std::string_view bytes, std::optional<Deadline> deadline) override {
    return conn_.Write(bytes, deadline);
  }
  Status SendFile(int file, uint64_t offset, uint64_t length,
                  std::optional<Deadline> deadline) override {
    return conn_.SendFile(file, static_cast<off_t>(offset), length, deadline);
  }
  Status EndWrites(std::optional<Deadline> deadline) override { return conn_.EndWrites(deadline); }
  std::string PeerFingerprint() const override { return conn_.PeerFingerprint(); }

  TlsConnection& Connection() { return conn_; }

 private:
  TlsConnection conn_;
};

// The peer server's wrapConnection: a connection whose first byte opens a TLS handshake (0x16,
// which no HTTP method starts with) is answered over TLS with the server context, the handshake
// within the head's deadline; any other first byte leaves the bare socket for plain HTTP. The
// transport holds a duplicate of the socket, which stays the server's. Fails (the connection is
// closed without an answer) when no byte came in time or the handshake failed.
Result<std::unique_ptr<http::Transport>> AcceptTlsOrPlain(const TlsContext& server, int sock,
                                                          Deadline deadline);

}  // namespace lumodesk::sync
