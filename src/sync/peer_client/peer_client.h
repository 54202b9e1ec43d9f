// This device speaking to other devices' peer servers. Every request of the plain protocol goes
// over a new connection made by DialLanTCP from the local address on the peer's network, says
// "Connection: close", and reads the answer's head only; sends to our own devices may keep one
// connection for many requests (peer_features.h, peer_links.h).
//
// Registration, so that the peer lists this device:
//   POST /peer/register HTTP/1.1
//   Host: <peer IPv4>:<peer port>
//   X-Sender-Name: <name, query-component encoded>
//   X-Sender-Platform: LINUX
//   X-Sender-Host: <this device's best LAN address>
//   X-Sender-Port: <this device's peer port>
//   Content-Length: 0
//   Connection: close
// answered 200 "OK".
//
// Sending a file (SendFile, peer_send.h): one authorization request, held by the peer while its
// user decides, then, when accepted, one upload.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/records.h"
#include "sync/net/env.h"

namespace lumodesk::sync {

class DigestCache;
class PeerKeys;
class TlsContext;
class PeerLinks;

// Time limit of each connection attempt of a registration (DialLanTCP may make two).
inline constexpr std::chrono::milliseconds kRegisterDialTimeout{3'000};
// Time the whole exchange may take once connected: writing the request and reading the answer.
inline constexpr std::chrono::milliseconds kRegisterExchangeTimeout{4'000};

// The exact registration request for a peer at peerIP:peerPort.
std::string BuildRegisterRequest(std::string_view peerIP, int peerPort, std::string_view senderName,
                                 model::DevicePlatform senderPlatform, std::string_view senderHost,
                                 int myPort);

// Time limits of one send; the defaults are the protocol's.
struct SendLimits {
  std::chrono::milliseconds connect{6'000};  // each candidate host of the authorization
  // From just before the authorization request is written to the end of its answer: the peer
  // holds it up to 60 s while its user decides.
  std::chrono::milliseconds authorization{65'000};
  std::chrono::milliseconds uploadConnect{8'000};
  // Each chunk of the body from its start; with sendfile, the longest time the socket may take
  // no byte.
  std::chrono::milliseconds chunkWrite{60'000};
  std::chrono::milliseconds answer{60'000};  // the upload's answer after the last byte
  // Asking a peer which extensions it speaks, once connected: any peer answers at once.
  std::chrono::milliseconds probe{4'000};
  // A cancel: telling a peer of ours (connect and answer), and, with a peer that cannot be told,
  // waiting for the answer to an upload whose last byte had gone.
  std::chrono::milliseconds cancel{1'500};
  std::chrono::milliseconds cancelAnswer{5'000};
};

// How the body goes from the file to the socket: sendfile(2) lets the kernel move the pages
// without copying them through this process; the plain loop reads into a buffer and writes it.
enum class BodyCopy { kSendfile, kReadWrite };

// Receives the progress records of one send, on the sending thread.
using ProgressFn = std::function<void(const model::TransferProgress&)>;

// This device as it introduces itself; a small value made for each use.
struct PeerClient {
  std::string senderName;
  model::DevicePlatform senderPlatform = model::DevicePlatform::kLinux;
  int myPort = 0;
  // Its monotonic clock paces upload progress.
  Env env{};
  // Sending only. The metadata of files, shared with other sends; none: each send reads its file.
  DigestCache* digests = nullptr;
  // Sending only. What this run knows of peers (extensions, kept connections), shared with other
  // sends; none: every send speaks the plain protocol, one connection per request.
  PeerLinks* links = nullptr;
  // This device's TLS client context, and the keys this run has seen addresses show: a peer that
  // showed a key (its entry's fingerprint, or keys->For its address) is spoken to over TLS only,
  // pinned to that key, for every request of a send and for registration. Without keys, only an
  // entry's own fingerprint counts; without a context, such a peer cannot be spoken to at all.
  std::shared_ptr<const TlsContext> tls{};
  const PeerKeys* keys = nullptr;
  SendLimits limits{};
  BodyCopy bodyCopy = BodyCopy::kSendfile;

  // Registers this device with the peer server at host:port. Errors: "invalid peer host: <host>"
  // when the host has no clean IPv4 form; the dial error; the write or read error; "peer register
  // returned HTTP <status>" for an answer other than 200. When stop fires, a registration not yet
  // connected gives up ("peer register: stopped") and one in progress is cut.
  Status RegisterWithPeer(std::string_view host, int port, std::stop_token stop = {}) const;
};

}  // namespace lumodesk::sync
