#include "sync/identity/tls_connection.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sync/identity/fingerprint.h"
#include "sync/identity/limits.h"

namespace lumodesk::sync {

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

struct TlsConnection::State {
  UniqueFd sock;
  std::unique_ptr<SSL, SslFree> ssl;
  // Read by the verification callback during the client's handshake; stays at this address.
  std::string expectedFingerprint;
  std::string peerFingerprint;
  // The plaintext buffer of SendFile without kernel TLS, made at its first use.
  std::unique_ptr<char[]> chunk;
  bool writesEnded = false;
};

namespace {

Error timedOutOr(std::string_view what, int err) {
  return Error{std::string(what) + ": " + (err == ETIMEDOUT ? "i/o timeout" : ErrnoText(err))};
}

// Calls op, a call of OpenSSL on ssl that returns > 0 on success, until it succeeds, waiting for
// the socket as OpenSSL asks until the deadline. *closed (when given) is set instead of failing
// when the peer has closed in order.
template <typename Op>
Status drive(SSL* ssl, int fd, std::optional<Deadline> deadline, std::string_view what, Op op,
             bool* closed = nullptr) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int ret = op();
    if (ret > 0) return {};
    const int sslErr = SSL_get_error(ssl, ret);
    short events = 0;
    if (sslErr == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (sslErr == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if (sslErr == SSL_ERROR_ZERO_RETURN && closed != nullptr) {
      *closed = true;
      return {};
    } else if (sslErr == SSL_ERROR_SYSCALL) {
      const int err = errno;
      if (err == EINTR) continue;
      ERR_clear_error();
      return Fail(std::string(what) + ": " + (err != 0 ? ErrnoText(err) : "unexpected eof"));
    } else {
      return Fail(OpenSslErrorText(what, "connection closed"));
    }
    if (int err = PollUntil(fd, events, deadline); err != 0) {
      return std::unexpected(timedOutOr(what, err));
    }
  }
}

// Writes out what the write buffer holds (see bufferWrites), waiting for room until the deadline.
Status flushWrites(SSL* ssl, int fd, std::optional<Deadline> deadline) {
  BIO* wbio = SSL_get_wbio(ssl);
  for (;;) {
    errno = 0;
    if (BIO_flush(wbio) > 0) return {};
    if (!BIO_should_retry(wbio)) {
      const int err = errno;
      ERR_clear_error();
      return Fail("write: " + (err != 0 ? ErrnoText(err) : std::string("connection closed")));
    }
    if (int err = PollUntil(fd, POLLOUT, deadline); err != 0) {
      return std::unexpected(timedOutOr("write", err));
    }
  }
}

// Without kernel TLS, OpenSSL writes each record of at most 16 KiB with a write of its own. A
// buffer in front of the socket gathers the records of one Write into writes of up to
// kWriteBufferBytes: each write to a socket has a cost of its own (locking it, and over loopback
// the receiver's processing too), which is most of the cost of sending at this rate
// (bench/tls_bench.cpp). Put in place after the handshake, so that OpenSSL can first try to hand
// the socket to the kernel.
bool bufferWrites(SSL* ssl) {
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (buffer == nullptr) return false;
  BIO* sock = SSL_get_wbio(ssl);
  if (BIO_set_write_buffer_size(buffer, kWriteBufferBytes) != 1 || BIO_up_ref(sock) != 1) {
    BIO_free(buffer);
    return false;
  }
  SSL_set0_wbio(ssl, BIO_push(buffer, sock));
  return true;
}

Status makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return SysFail("fcntl", "socket", errno);
  }
  return {};
}

}  // namespace

TlsConnection::TlsConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

namespace {

Result<std::unique_ptr<TlsConnection::State>> handshake(const TlsContext& context, UniqueFd sock,
                                                        std::string_view expected,
                                                        Deadline deadline) {
  auto state = std::make_unique<TlsConnection::State>();
  state->sock = std::move(sock);
  state->expectedFingerprint = std::string(expected);
  if (auto nb = makeNonBlocking(state->sock.get()); !nb) return std::unexpected(nb.error());
  state->ssl.reset(SSL_new(context.Get()));
  SSL* ssl = state->ssl.get();
  if (ssl == nullptr || SSL_set_fd(ssl, state->sock.get()) != 1) {
    return Fail(OpenSslErrorText("tls handshake"));
  }
  if (!context.IsServer()) {
    SSL_set_ex_data(ssl, expectedFingerprintIndex(), &state->expectedFingerprint);
  }
  auto done = drive(ssl, state->sock.get(), deadline, "tls handshake",
                    [&] { return context.IsServer() ? SSL_accept(ssl) : SSL_connect(ssl); });
  if (!done) {
    if (!context.IsServer() && SSL_get_verify_result(ssl) == X509_V_ERR_CERT_REJECTED) {
      return Fail(std::string(kPeerKeyMismatch));
    }
    return std::unexpected(done.error());
  }
  state->peerFingerprint = CertificateFingerprint(SSL_get0_peer_certificate(ssl));
  if (BIO_get_ktls_send(SSL_get_wbio(ssl)) == 0 && !bufferWrites(ssl)) {
    return Fail(OpenSslErrorText("tls handshake"));
  }
  // Both contexts require a certificate; this holds even if that ever changes.
  if (state->peerFingerprint.empty()) return Fail("tls handshake: the peer has no key");
  return state;
}

}  // namespace

Result<TlsConnection> TlsConnection::Accept(const TlsContext& server, UniqueFd sock,
                                            Deadline deadline) {
  if (!server.IsServer()) return Fail("tls handshake: not a server context");
  auto state = handshake(server, std::move(sock), {}, deadline);
  if (!state) return std::unexpected(state.error());
  return TlsConnection(std::move(*state));
}

Result<TlsConnection> TlsConnection::Connect(const TlsContext& client, UniqueFd sock,
                                             std::string_view expectedFingerprint,
                                             Deadline deadline) {
  if (client.IsServer()) return Fail("tls handshake: not a client context");
  if (!IsFingerprint(expectedFingerprint)) return Fail("tls handshake: no valid fingerprint");
  auto state = handshake(client, std::move(sock), expectedFingerprint, deadline);
  if (!state) return std::unexpected(state.error());
  return TlsConnection(std::move(*state));
}

const std::string& TlsConnection::PeerFingerprint() const { return state_->peerFingerprint; }

bool TlsConnection::KernelSend() const {
  return state_->ssl && BIO_get_ktls_send(SSL_get_wbio(state_->ssl.get())) != 0;
}

int TlsConnection::Fd() const { return state_->sock.get(); }

Result<size_t> TlsConnection::Read(std::span<char> buf, std::optional<Deadline> deadline) {
  if (!state_->ssl) return Fail("read: connection closed");
  if (buf.empty()) return 0;
  size_t got = 0;
  bool closed = false;
  SSL* ssl = state_->ssl.get();
  auto done = drive(
      ssl, Fd(), deadline, "read", [&] { return SSL_read_ex(ssl, buf.data(), buf.size(), &got); },
      &closed);
  if (!done) return std::unexpected(done.error());
  // Whatever reading made OpenSSL answer (a key update) must not wait for our next write.
  if (BIO_wpending(SSL_get_wbio(ssl)) > 0) {
    if (auto flushed = flushWrites(ssl, Fd(), deadline); !flushed) {
      return std::unexpected(flushed.error());
    }
  }
  return closed ? 0 : got;
}

Status TlsConnection::Write(std::string_view bytes, std::optional<Deadline> deadline) {
  if (!state_->ssl) return Fail("write: connection closed");
  if (bytes.empty()) return {};
  SSL* ssl = state_->ssl.get();
  size_t written = 0;
  // Without partial writes, one successful call has written everything.
  auto done = drive(ssl, Fd(), deadline, "write",
                    [&] { return SSL_write_ex(ssl, bytes.data(), bytes.size(), &written); });
  if (!done) return done;
  return flushWrites(ssl, Fd(), deadline);
}

Status TlsConnection::SendFile(int file, off_t offset, uint64_t length,
                               std::optional<Deadline> deadline) {
  if (!state_->ssl) return Fail("write: connection closed");
  SSL* ssl = state_->ssl.get();
  if (KernelSend()) {
    while (length > 0) {
      ossl_ssize_t sent = 0;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
      auto done = drive(ssl, Fd(), deadline, "sendfile", [&] {
        sent = SSL_sendfile(ssl, file, offset, n, 0);
        return sent > 0 ? 1 : static_cast<int>(sent);
      });
      if (!done) return done;
      offset += sent;
      length -= static_cast<uint64_t>(sent);
    }
    return {};
  }
  if (!state_->chunk) state_->chunk = std::make_unique<char[]>(kSendFileChunkBytes);
  char* chunk = state_->chunk.get();
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, kSendFileChunkBytes));
    const ssize_t n = ::pread(file, chunk, want, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("sendfile: read: " + ErrnoText(errno));
    }
    if (n == 0) return Fail("sendfile: file ended");
    if (auto written = Write({chunk, static_cast<size_t>(n)}, deadline); !written) return written;
    offset += n;
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

bool TlsConnection::Pending() const {
  return state_->ssl && SSL_has_pending(state_->ssl.get()) == 1;
}

Status TlsConnection::EndWrites(std::optional<Deadline> deadline) {
  if (!state_->ssl) return Fail("close: connection closed");
  if (state_->writesEnded) return {};
  state_->writesEnded = true;
  SSL* ssl = state_->ssl.get();
  // 0 means our notice went and the peer's has not come, which is all a close needs.
  auto done = drive(ssl, Fd(), deadline, "close", [&] {
    const int r = SSL_shutdown(ssl);
    return r >= 0 ? 1 : r;
  });
  if (done) done = flushWrites(ssl, Fd(), deadline);
  return done;
}

Status TlsConnection::Close(std::optional<Deadline> deadline) {
  if (!state_->ssl) return Fail("close: connection closed");
  auto done = EndWrites(deadline);
  state_->ssl.reset();
  const int err = state_->sock.close();
  if (!done) return done;
  if (err != 0) return SysFail("close", "socket", err);
  return {};
}

Result<FirstByte> PeekFirstByte(int sock, Deadline deadline) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1) return byte == 0x16 ? FirstByte::kTlsHandshake : FirstByte::kOther;
    if (n == 0) return FirstByte::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail("read: " + ErrnoText(errno));
    if (int err = PollUntil(sock, POLLIN, deadline); err != 0) {
      return std::unexpected(timedOutOr("read", err));
    }
  }
}

}  // namespace lumodesk::sync
