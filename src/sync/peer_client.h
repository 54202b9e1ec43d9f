// This device speaking to other devices' peer servers. Every request goes over a new connection
// made by DialLanTCP from the local address on the peer's network, says "Connection: close", and
// reads the answer's head only.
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
// Sending a file (SendFile): one authorization request, held by the peer while its user decides,
// then, when accepted, one upload; their texts are in peer_send.h.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/records.h"
#include "sync/lan_env.h"
#include "sync/peer_send.h"

namespace lumodesk::sync {

class DigestCache;

// Time limit of each connection attempt of a registration (DialLanTCP may make two).
inline constexpr std::chrono::milliseconds kRegisterDialTimeout{3'000};
// Time the whole exchange may take once connected: writing the request and reading the answer.
inline constexpr std::chrono::milliseconds kRegisterExchangeTimeout{4'000};

// The exact registration request for a peer at peerIP:peerPort.
std::string BuildRegisterRequest(std::string_view peerIP, int peerPort, std::string_view senderName,
                                 model::DevicePlatform senderPlatform, std::string_view senderHost,
                                 int myPort);

// Receives the progress records of one send, on the sending thread.
using ProgressFn = std::function<void(const model::TransferProgress&)>;

// This device as it introduces itself; a small value made for each use.
struct Client {
  std::string senderName;
  model::DevicePlatform senderPlatform = model::DevicePlatform::kLinux;
  int myPort = 0;
  LanEnv env{};
  // Sending only. The metadata of files, shared with other sends; none: each send reads its file.
  DigestCache* digests = nullptr;
  // The monotonic clock that paces upload progress; empty: steady_clock. Tests drive their own.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow{};
  SendLimits limits{};
  BodyCopy bodyCopy = BodyCopy::kSendfile;

  // Registers this device with the peer server at host:port. Errors: "invalid peer host: <host>"
  // when the host has no clean IPv4 form; the dial error; the write or read error; "peer register
  // returned HTTP <status>" for an answer other than 200. When stop fires, a registration not yet
  // connected gives up ("peer register: stopped") and one in progress is cut.
  Status RegisterWithPeer(std::string_view host, int port, std::stop_token stop = {}) const;

  // Sends the file at path to the peer: its metadata first ("Checking <file> with <peer>..."),
  // then the authorization, shown as "Waiting for <peer> to accept (PIN: <pin>)..." for as long
  // as the peer holds it, then the upload in 64 KiB chunks ("Sending to <peer> (<n>%)...", at most
  // one record per 80 ms and one at the last byte). Success: the peer stored the file ("Sent to
  // <peer>!") or has it already ("Skipped — already on <peer> (0 bytes sent)"). Failures reported
  // as error records too: "File not found: <name>" (missing, a folder or not a regular file),
  // "Cannot reach <peer> (<first host>:<port>): <error>", "Authorization error: <error>",
  // "Transfer declined by <peer>" (403), "Authorization failed or timed out (HTTP <status>)",
  // the upload's connect or write error, "Transfer failed with HTTP <status>". Failures only
  // returned, leaving the last record: writing a request head, opening or reading the file,
  // reading the upload's answer. When stop fires the send gives up ("send <name>: stopped", or
  // the error of the cut connection); a connection attempt under way ends at its own limit.
  Status SendFile(const std::string& path, const model::PeerDevice& peer,
                  const ProgressFn& progress = {}, std::stop_token stop = {}) const;
};

}  // namespace lumodesk::sync
