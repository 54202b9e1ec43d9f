// Sending a file to a peer (SendFile, at the end) and its pieces that stand on their own: the two
// request heads as they go on the wire, the hosts tried for a peer, and the copy of a file's bytes
// into a socket.
//
// Authorization, held by the peer until its user decides (up to 60 s):
//   POST /auth/request HTTP/1.1
//   Host: <peer host>:<peer port>
//   X-Sender-Name: <name, query-component encoded>
//   X-Sender-Platform: LINUX
//   X-Sender-Host: <this device's best LAN address>
//   X-Sender-Port: <this device's peer port>
//   X-Filename: <base name, encoded>
//   X-Filesize: <bytes>
//   X-Verification-PIN: <six digits drawn for this file>
//   X-Supports-Precheck: 1
//   [X-File-SHA256: <64 hex digits>]         when the file could be read
//   [X-Exif-Timestamp: <ms since the epoch>]  when the photo tells its capture time
//   [X-Camera-Make: <encoded>] [X-Camera-Model: <encoded>]
//   [X-Lumodesk-If-Approved: 1]              only to a peer that agreed if-approved, when asked
//   Content-Length: 0
//   Connection: close
// answered 200 (go ahead), 208 (the peer has it already), 403 (declined or expired).
//
// Upload, to the host that answered, after a 200:
//   POST /transfer HTTP/1.1
//   Host, Content-Type: application/octet-stream, Content-Length: <bytes>, X-Filename,
//   X-Filesize, X-Sender-Name, X-Sender-Host, Connection: close
// followed by exactly the file's bytes; any 2xx answer means stored.
//
// With a peer that speaks our extensions (peer_features.h; agreed is what both speak), both heads
// end with "X-Lumodesk-Features: <this device's list>" in place of "Connection: close" (which
// stays when keep-alive is not agreed), and with digest-on-demand the authorization leaves
// X-File-SHA256 out until the peer asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "dedup/dedup.h"
#include "model/records.h"
#include "sync/net/lan_address.h"
#include "sync/net/peer_features.h"
#include "sync/peer_client/peer_client.h"

namespace lumodesk::sync {

// File read chunk and socket write unit of an upload copied by the plain loop. sendfile has no
// unit: each call moves what the socket's buffer takes.
inline constexpr size_t kSendChunkBytes = 64 * 1024;
// Upload progress is reported at most this often, plus once at the last byte.
inline constexpr std::chrono::milliseconds kSendProgressInterval{80};

std::string BuildAuthRequest(std::string_view host, int port, std::string_view senderName,
                             model::DevicePlatform senderPlatform, std::string_view senderHost,
                             int myPort, std::string_view fileName, int64_t size,
                             std::string_view pin, const dedup::FileMetadata& meta,
                             const PeerFeatures& agreed = {}, bool ifApproved = false);

std::string BuildUploadRequest(std::string_view host, int port, int64_t size,
                               std::string_view fileName, std::string_view senderName,
                               std::string_view senderHost, const PeerFeatures& agreed = {});

// The hosts to try for a peer, in order: the one PickBestPeerIPv4 picks from host and
// candidateHosts, then the clean IPv4 of each of these in order, each once; when none is usable,
// the host trimmed.
std::vector<std::string> SendCandidateHosts(const model::PeerDevice& peer,
                                            std::span<const InterfaceSnapshot> system,
                                            const HostResolver& resolve);

// The outcome of copying a body. writeFailed tells a failed socket write (the peer or the
// network) from a failed file read; sent counts the bytes written before the failure.
struct BodyResult {
  Status status;
  bool writeFailed = false;
  int64_t sent = 0;
};

// Writes size bytes of file (an open descriptor, read from offset 0) to the non-blocking socket,
// calling afterChunk with the total sent after each piece. With kReadWrite the pieces are chunks
// of kSendChunkBytes, each written within chunkLimit from its own start; with kSendfile a piece is
// what one call moved (as much as the socket's buffer takes), and the write fails only when the
// socket takes no byte for chunkLimit: a slow peer that keeps reading is never cut. A file that
// ends before size bytes is a read error ("read <name>: file shrank while being sent"). With
// kSendfile, a peer that hangs up ends the write with EPIPE only when the process ignores SIGPIPE
// (sendfile has no MSG_NOSIGNAL); the program's main does.
BodyResult CopyFileToSocket(int file, std::string_view name, int sock, int64_t size, BodyCopy mode,
                            std::chrono::milliseconds chunkLimit,
                            const std::function<void(int64_t sent)>& afterChunk);

// Sends the file at path to the peer as client. To a peer of the plain protocol (or without
// client.links): its metadata first ("Checking <file> with <peer>..."), then the authorization,
// shown as "Waiting for <peer> to accept (PIN: <pin>)..." for as long as the peer holds it, then
// the upload (CopyFileToSocket; "Sending to <peer> (<n>%)...", at most one record per 80 ms and
// one at the last byte). Success: the peer stored the file ("Sent to <peer>!") or has it already
// ("Skipped — already on <peer> (0 bytes sent)"). Failures reported as error records too: "File not
// found: <name>" (missing, a folder or not a regular file), "Cannot reach <peer> (<first
// host>:<port>): <error>", "<peer> could not be verified — not sent" (a peer that showed a key
// answered with another over TLS: nothing of the request went, no other host is tried),
// "Authorization error: <error>", "Transfer declined by <peer>" (403; "No
// answer from <peer>" or "<peer> has too many requests waiting — try again in a minute" when the
// peer says the refusal was not its user's), "Authorization failed or timed out (HTTP <status>)",
// the upload's connect or write error, "Transfer failed with HTTP <status>". Failures only
// returned, leaving the last record: writing a request head, opening or reading the file,
// reading the upload's answer.
// With client.links, a peer not asked yet in this run is probed first, over the connection that
// its authorization then uses. With a peer of our own, "Checking ..." is shown only while a
// digest the peer asked for is computed, the connection is kept for the next file (client.links),
// and a kept connection that fails before its answer is dialled again once.
// When stop fires the send gives up ("send <name>: stopped", or
// the error of the cut connection); a connection attempt under way ends at its own limit.
// With ask->ifApproved and a peer that agreed if-approved, the peer is asked not to ask its user:
// no PIN is shown, and when the peer would have had to ask, the send ends with an error but no
// error record, and ask->notApproved set: the file is to be sent again in the usual way.
struct SendAsk {
  bool ifApproved = false;
  bool notApproved = false;
};
Status SendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress = {}, std::stop_token stop = {}, SendAsk* ask = nullptr);

// What the peer told client.links in this run; none when it has not been asked (or without
// client.links).
std::optional<PeerFeatures> KnownFeatures(const PeerClient& client, const model::PeerDevice& peer);

}  // namespace lumodesk::sync
