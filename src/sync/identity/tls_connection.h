// A TLS 1.3 connection between two of our devices over a connected stream socket, with deadlines
// on every step. The socket is switched to non-blocking mode and owned by the connection. Writes
// may raise SIGPIPE on a connection the peer has left: the process ignores it (as main does).
// One thread at a time uses a connection (a request thread, as with a plain socket); OpenSSL's
// state of one connection is not to be shared between a reader and a writer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"
#include "sync/identity/tls_context.h"

namespace lumodesk::sync {

// How Connect fails when the server's key is not the one expected of it.
inline constexpr std::string_view kPeerKeyMismatch =
    "tls handshake: the peer's key is not the expected one";

class TlsConnection {
 public:
  // The server's half of the handshake on an accepted socket, until the deadline.
  static Result<TlsConnection> Accept(const TlsContext& server, UniqueFd sock, Deadline deadline);
  // The client's half: succeeds only when the server's key has the expected fingerprint (64
  // lower-case hex digits); otherwise the handshake is aborted with an alert and fails with
  // "tls handshake: the peer's key is not the expected one". Nothing of ours has been sent then.
  static Result<TlsConnection> Connect(const TlsContext& client, UniqueFd sock,
                                       std::string_view expectedFingerprint, Deadline deadline);

  TlsConnection(TlsConnection&&) noexcept;
  TlsConnection& operator=(TlsConnection&&) noexcept;
  ~TlsConnection();

  // The fingerprint of the key the peer proved it holds.
  const std::string& PeerFingerprint() const;
  // Whether sealing is done by the kernel (kernel TLS for sending), which SendFile then uses.
  bool KernelSend() const;
  int Fd() const;

  // Up to buf.size() bytes of plaintext, waiting until the deadline (none: no limit); 0 once the
  // peer has closed in order (close_notify). A close without one is an error: a cut connection
  // must not pass for a complete message.
  Result<size_t> Read(std::span<char> buf, std::optional<Deadline> deadline = std::nullopt);
  // All of bytes, or an error ("write: i/o timeout" at the deadline, as SendAll).
  Status Write(std::string_view bytes, std::optional<Deadline> deadline = std::nullopt);
  // length bytes of file from offset on: with kernel TLS through SSL_sendfile, the pages going
  // from the page cache to the socket without a copy through this process; otherwise read in
  // chunks of kSendFileChunkBytes into one buffer kept with the connection, each chunk sealed as
  // full records that go to the socket in one write. "sendfile: file ended" when the file is
  // shorter.
  Status SendFile(int file, off_t offset, uint64_t length,
                  std::optional<Deadline> deadline = std::nullopt);
  // Whether plaintext has been decoded ahead of the reads, which a poll of the socket no longer
  // shows.
  bool Pending() const;
  // Sends close_notify (waiting for room until the deadline) and leaves the socket open: the peer
  // reads the end of the stream in order. Further writes fail; reads go on.
  Status EndWrites(std::optional<Deadline> deadline = std::nullopt);
  // Sends close_notify unless EndWrites has, and closes the socket. Further calls fail. The
  // destructor closes without the notice.
  Status Close(std::optional<Deadline> deadline = std::nullopt);

  struct State;

 private:
  explicit TlsConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What the first byte of a new connection says it speaks.
enum class FirstByte {
  kTlsHandshake,  // 0x16: a TLS record of the handshake type, as a ClientHello starts
  kOther,         // anything else: plain HTTP ("G", "P", "O" ...), for the plain routes
  kClosed,        // the peer closed before sending a byte
};
// Looks at the first byte without taking it (MSG_PEEK), waiting until the deadline for one to
// arrive ("read: i/o timeout" after it).
Result<FirstByte> PeekFirstByte(int sock, Deadline deadline);

}  // namespace lumodesk::sync
