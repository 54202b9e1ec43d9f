// A connection's bytes through something other than the bare socket: a layer (TLS, say) that the
// HTTP server and the response readers speak through without knowing what it is. The socket stays
// the server's to watch, cut and close; the transport only reads and writes over it, and closes
// whatever it holds of its own.
//
// One thread at a time uses a transport. Errors read as the socket's would: "read: ...",
// "write: ...", and "... i/o timeout" when a deadline passed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"

namespace lumodesk::http {

class Transport {
 public:
  virtual ~Transport() = default;

  // The socket underneath, for polls.
  virtual int Fd() const = 0;
  // Up to buf.size() bytes, waiting until the deadline (none: no limit); 0 once the peer has
  // ended its side in order. A connection cut without that order is an error, never an end.
  virtual Result<size_t> Read(std::span<char> buf, std::optional<Deadline> deadline) = 0;
  // Whether bytes have arrived that a poll of the socket would no longer show (decoded ahead).
  virtual bool Buffered() const = 0;
  // All of bytes, waiting for room until the deadline.
  virtual Status Write(std::string_view bytes, std::optional<Deadline> deadline) = 0;
  // length bytes of the open file from offset on, as Write would send them.
  virtual Status SendFile(int file, uint64_t offset, uint64_t length,
                          std::optional<Deadline> deadline) = 0;
  // Tells the peer in order that nothing more comes from this side; the socket stays open (for
  // a lingering close). Further writes fail.
  virtual Status EndWrites(std::optional<Deadline> deadline) = 0;
  // The fingerprint of the key the peer proved it holds; empty when the transport proves none.
  virtual std::string PeerFingerprint() const = 0;
};

}  // namespace lumodesk::http
