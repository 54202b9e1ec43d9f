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
//   [X-Lumodesk-Batch-Id: <id>]              only to a peer that agreed batch, for a file of a
//   [X-Lumodesk-Batch-Count: <files>]        batch; the three after the id on a request that may
//   [X-Lumodesk-Batch-Bytes: <bytes>]        ask the peer's user (peer_batch.h)
//   [X-Lumodesk-Batch-Names: <names>]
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
#include "sync/net/peer_wire.h"
#include "sync/peer_client/peer_client.h"

namespace lumodesk::sync {

// File read chunk and socket write unit of an upload copied by the plain loop. sendfile has no
// unit: each call moves what the socket's buffer takes.
inline constexpr size_t kSendChunkBytes = 64 * 1024;
// Upload progress is reported at most this often, plus once at the last byte.
inline constexpr std::chrono::milliseconds kSendProgressInterval{80};

// The batch a file is sent in (peer_batch.h). With declare, the authorization declares the files
// of the batch not yet sent, this one first: their count, bytes and names.
struct SendBatch {
  std::string id;
  bool declare = false;
  int64_t count = 0;
  int64_t bytes = 0;
  std::vector<std::string> names;
};

// A new batch id: 32 lower-case hex digits from the secure random source (the clock's nanoseconds
// when it fails, still unique enough for one sender's own batches).
std::string NewBatchId();

std::string BuildAuthRequest(std::string_view host, int port, std::string_view senderName,
                             model::DevicePlatform senderPlatform, std::string_view senderHost,
                             int myPort, std::string_view fileName, int64_t size,
                             std::string_view pin, const dedup::FileMetadata& meta,
                             const PeerFeatures& agreed = {}, bool ifApproved = false,
                             const SendBatch* batch = nullptr);

// With transfer-control agreed, the head names the upload's id and, when given, its batch place
// (peer_features.h), before the closing lines.
std::string BuildUploadRequest(std::string_view host, int port, int64_t size,
                               std::string_view fileName, std::string_view senderName,
                               std::string_view senderHost, const PeerFeatures& agreed = {},
                               std::string_view transferId = {},
                               std::optional<BatchPlace> batch = std::nullopt);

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

// How a send failed, for the words its user reads (the record's message stays the protocol's).
enum class SendFailureKind {
  kNone,
  kFileMissing,     // the source is gone, a folder or not a regular file
  kFileUnreadable,  // the source could not be read
  kUnreachable,     // no connection to any of the peer's addresses
  kDeclined,        // the receiving user said no
  kNoAnswer,        // nobody answered in time (the peer said so, or its answer never came)
  kBusy,            // the peer holds too many requests to ask its user
  kNoSpace,         // the peer's receive folder has too little space (space tells how much)
  kReadOnly,        // the peer's receive folder cannot be written
  kConnectionLost,  // the connection broke off before the peer's answer
  kRefused,         // the peer answered with an unexpected status (httpStatus)
  kStopped,         // this device stopped the send
  kUnverified,      // the peer showed a key, and whoever answered does not hold it
};
struct SendFailure {
  SendFailureKind kind = SendFailureKind::kNone;
  SpaceShortfall space;  // kNoSpace: as the peer told it (zeros when it did not)
  int httpStatus = 0;    // kRefused
  std::string detail;    // the error's own text
};

// Sends the file at path to the peer as client. To a peer of the plain protocol (or without
// client.links): its metadata first ("Checking <file> with <peer>..."), then the authorization,
// shown as "Waiting for <peer> to accept (PIN: <pin>)..." (followed by " 🔒 <short key>" for a
// peer with a key) for as long as the peer holds it, then
// the upload (CopyFileToSocket; "Sending to <peer> (<n>%)...", at most one record per 80 ms and
// one at the last byte). Success: the peer stored the file ("Sent to <peer>!") or has it already
// ("Skipped — already on <peer> (0 bytes sent)"). Failures reported as error records too: "File not
// found: <name>" (missing, a folder or not a regular file), "Cannot reach <peer> (<first
// host>:<port>): <error>", "<peer> could not be verified — not sent" (a peer that showed a key
// answered with another over TLS: nothing of the request went, no other host is tried),
// "Authorization error: <error>", "Transfer declined by <peer>" (403; "No
// answer from <peer>", "<peer> has too many requests waiting — try again in a minute", "Not
// enough space on <peer> (needs <size>, <size> free)" or "<peer> cannot save files (its folder is
// read-only)" when the peer says the refusal was not its user's), "Authorization failed or timed
// out (HTTP <status>)", the upload's connect or write error (or the peer's reason, when it answered
// before it closed), "Transfer failed with HTTP <status>" (or, again, the peer's reason). Failures
// only returned, leaving the last record: writing a request head, opening or reading the file,
// reading the upload's answer.
// With client.links, a peer not asked yet in this run is probed first, over the connection that
// its authorization then uses. With a peer of our own, "Checking ..." is shown only while a
// digest the peer asked for is computed, the connection is kept for the next file (client.links),
// and a kept connection that fails before its answer is dialled again once.
// When stop fires the send is cancelled ("Cancelled", an error record with isCancelled); a
// connection attempt under way ends at its own limit. During the upload, a peer of ours is told
// first (POST /lumodesk/cancel): when it answers that the whole body is there, the upload is not
// cut and ends as the peer's answer says. A plain peer's connection is cut while bytes remain;
// once the last byte has gone, its answer is awaited for limits.cancelAnswer and tells how the
// file ended ("Cancelled after the last byte; <peer> may have kept the file" when none comes).
// A receiver that answers before the body is all out is heard at once: a cancel by its user
// reads "Cancelled by <peer>".
// With ask->ifApproved and a peer that agreed if-approved, the peer is asked not to ask its user:
// no PIN is shown, and when the peer would have had to ask, the send ends with an error but no
// error record, and ask->notApproved set: the file is to be sent again in the usual way.
// fileIndex and fileCount (1-based, 0 outside a batch of several) go to a peer of ours with the
// upload, so that it can show "file i of n".
// With ask->batch and a peer that agreed batch, the authorization names the batch; when it
// declared the batch and the peer's user declined, ask->batchDeclined is set: the user said no to
// every file of it.
struct SendAsk {
  bool ifApproved = false;
  bool notApproved = false;
  int64_t fileIndex = 0;
  int64_t fileCount = 0;
  const SendBatch* batch = nullptr;
  bool batchDeclined = false;
  // Out: set on every failure.
  SendFailure failure;
  // How the peer answered the authorization, when it did: it has the file already (208), or its
  // user declined it (a 403 that names no other reason).
  bool skipped = false;
  bool declined = false;
};
Status SendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress = {}, std::stop_token stop = {}, SendAsk* ask = nullptr);

// What the peer told client.links in this run; none when it has not been asked (or without
// client.links).
std::optional<PeerFeatures> KnownFeatures(const PeerClient& client, const model::PeerDevice& peer);

}  // namespace lumodesk::sync
