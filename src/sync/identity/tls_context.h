// TLS 1.3 contexts for connections between our devices. Trust is pinned, not delegated: there is
// no certificate authority, and a peer is whoever holds the key of the fingerprint expected of it.
//
// The server context presents our certificate and requires one from the client, of any content:
// TLS proves the client holds its key, and the application decides by the fingerprint
// (TlsConnection::PeerFingerprint) what the client may do. The client context presents our
// certificate too, so that the receiver knows the sender, and accepts the server only when its key
// has the fingerprint given for that connection (TlsConnection::Connect): a mismatch ends the
// handshake before the client has sent a byte of its own.
//
// Both take AES-128-GCM first (the cheapest AEAD with AES-NI, and one the kernel can take over),
// issue no session tickets (every connection proves its key anew), read ahead into a buffer of
// several records, and allow kernel TLS where the kernel and OpenSSL have it.
#pragma once

#include <memory>

#include "core/result.h"
#include "sync/identity/device_identity.h"

struct ssl_ctx_st;

namespace lumodesk::sync {

class TlsContext {
 public:
  static Result<TlsContext> Server(const DeviceIdentity& identity);
  static Result<TlsContext> Client(const DeviceIdentity& identity);

  bool IsServer() const { return server_; }
  // Shared and never changed after construction: any number of connections on any threads.
  ssl_ctx_st* Get() const { return ctx_.get(); }

 private:
  static Result<TlsContext> make(const DeviceIdentity& identity, bool server);
  TlsContext(std::shared_ptr<ssl_ctx_st> ctx, bool server)
      : ctx_(std::move(ctx)), server_(server) {}

  std::shared_ptr<ssl_ctx_st> ctx_;
  bool server_;
};

// The index under which a client connection keeps the fingerprint it expects (a const
// std::string*), for the verification callback.
int expectedFingerprintIndex();

}  // namespace lumodesk::sync
