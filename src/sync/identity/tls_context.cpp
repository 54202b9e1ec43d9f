#include "sync/identity/tls_context.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace lumodesk::sync {

namespace {

constexpr size_t kReadBufferBytes = 128 * 1024;
constexpr const char* kCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";

// Replaces OpenSSL's chain building: there is no chain, only the peer's own certificate, whose key
// the handshake has proved the peer holds. Its dates and signature are not looked at: a device
// with a wrong clock is still itself.
int verifyPinned(X509_STORE_CTX* store, void*) {
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  const std::string fingerprint = CertificateFingerprint(leaf);
  if (fingerprint.empty()) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY);
    return 0;
  }
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr || SSL_is_server(ssl)) return 1;
  const auto* expected =
      static_cast<const std::string*>(SSL_get_ex_data(ssl, expectedFingerprintIndex()));
  if (expected == nullptr || *expected != fingerprint) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  return 1;
}

}  // namespace

Result<TlsContext> TlsContext::make(const DeviceIdentity& identity, bool server) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()),
                               SSL_CTX_free);
  if (!ctx) return Fail(OpenSslErrorText("tls context"));
  SSL_CTX* c = ctx.get();
  bool ok = SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(c, kCipherSuites) == 1 &&
            SSL_CTX_use_certificate(c, identity.Certificate()) == 1 &&
            SSL_CTX_use_PrivateKey(c, identity.Key()) == 1 && SSL_CTX_check_private_key(c) == 1;
  if (!ok) return Fail(OpenSslErrorText("tls context"));
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_ENABLE_KTLS);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  if (server) SSL_CTX_set_num_tickets(c, 0);
  // The same buffer is always passed again after a write that would block; the flag only spares
  // the check that it is the same address, which a moved std::string would fail.
  SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Read ahead into a buffer of several records, so that a stream of records costs one read per
  // buffer instead of two per record (header, then body).
  SSL_CTX_set_read_ahead(c, 1);
  SSL_CTX_set_default_read_buffer_len(c, kReadBufferBytes);
  const int mode = server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
  SSL_CTX_set_verify(c, mode, nullptr);
  SSL_CTX_set_cert_verify_callback(c, verifyPinned, nullptr);
  return TlsContext(std::move(ctx), server);
}

int expectedFingerprintIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

Result<TlsContext> TlsContext::Server(const DeviceIdentity& identity) {
  return make(identity, true);
}

Result<TlsContext> TlsContext::Client(const DeviceIdentity& identity) {
  return make(identity, false);
}

}  // namespace lumodesk::sync
