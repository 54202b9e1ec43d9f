// Sending one file to a peer: authorization, then upload.
#include "sync/peer_client/peer_send.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/fd.h"
#include "core/path.h"
#include "core/random.h"
#include "core/text.h"
#include "http/client.h"
#include "model/file_item.h"
#include "model/transfer_rate.h"
#include "sync/identity/fingerprint.h"
#include "sync/net/lan_dial.h"
#include "sync/net/peer_batch.h"
#include "sync/net/peer_features.h"
#include "sync/net/peer_wire.h"
#include "sync/net/ports.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_client.h"
#include "sync/peer_client/peer_conn.h"
#include "sync/peer_client/peer_keys.h"
#include "sync/peer_client/peer_links.h"

namespace lumodesk::sync {

using Clock = std::chrono::steady_clock;

namespace {

int peerPort(const model::PeerDevice& peer) {
  return peer.port > 0 && peer.port <= 65535 ? static_cast<int>(peer.port) : kDefaultPeerPort;
}

// What a peer is remembered by in PeerLinks.
std::string peerKey(const model::PeerDevice& peer, int port) {
  return peer.id.empty() ? fmt::format("{}:{}", TrimSpace(peer.host), port) : peer.id;
}

// The end of a request head: "Connection: close" unless keep-alive was agreed, and the list of
// this device's extensions whenever the peer speaks any.
std::string connectionLines(const PeerFeatures& agreed) {
  std::string out;
  if (agreed.Any()) out += fmt::format("{}: {}\r\n", kFeaturesHeader, FormatFeatures(kOwnFeatures));
  if (!agreed.keepAlive) out += "Connection: close\r\n";
  return out + "\r\n";
}

}  // namespace

std::string BuildAuthRequest(std::string_view host, int port, std::string_view senderName,
                             model::DevicePlatform senderPlatform, std::string_view senderHost,
                             int myPort, std::string_view fileName, int64_t size,
                             std::string_view pin, const dedup::FileMetadata& meta,
                             const PeerFeatures& agreed, bool ifApproved, const SendBatch* batch) {
  std::string req = fmt::format(
      "POST /auth/request HTTP/1.1\r\nHost: {}:{}\r\nX-Sender-Name: {}\r\n"
      "X-Sender-Platform: {}\r\nX-Sender-Host: {}\r\nX-Sender-Port: {}\r\nX-Filename: {}\r\n"
      "X-Filesize: {}\r\nX-Verification-PIN: {}\r\nX-Supports-Precheck: 1\r\n",
      host, port, QueryEscape(senderName), model::PlatformName(senderPlatform), senderHost, myPort,
      QueryEscape(fileName), size, pin);
  if (!meta.sha256.empty()) req += fmt::format("X-File-SHA256: {}\r\n", meta.sha256);
  if (meta.captureTime) req += fmt::format("X-Exif-Timestamp: {}\r\n", *meta.captureTime);
  if (!meta.make.empty()) req += fmt::format("X-Camera-Make: {}\r\n", QueryEscape(meta.make));
  if (!meta.model.empty()) req += fmt::format("X-Camera-Model: {}\r\n", QueryEscape(meta.model));
  if (ifApproved && agreed.ifApproved) req += fmt::format("{}: 1\r\n", kIfApprovedHeader);
  if (batch != nullptr && agreed.batch && IsBatchId(batch->id)) {
    req += fmt::format("{}: {}\r\n", kBatchIdHeader, batch->id);
    if (batch->declare && batch->count >= 2) {
      req += fmt::format("{}: {}\r\n{}: {}\r\n", kBatchCountHeader, batch->count, kBatchBytesHeader,
                         batch->bytes);
      if (const std::string names = FormatBatchNames(batch->names); !names.empty())
        req += fmt::format("{}: {}\r\n", kBatchNamesHeader, names);
    }
  }
  req += "Content-Length: 0\r\n";
  req += connectionLines(agreed);
  return req;
}

std::string NewBatchId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  if (auto bytes = SecureRandomBytes(16)) {
    for (unsigned char c : *bytes) {
      id += kHex[c >> 4];
      id += kHex[c & 15];
    }
    return id;
  }
  return fmt::format("t{:031x}", static_cast<uint64_t>(
                                     std::chrono::system_clock::now().time_since_epoch().count()));
}

std::string BuildUploadRequest(std::string_view host, int port, int64_t size,
                               std::string_view fileName, std::string_view senderName,
                               std::string_view senderHost, const PeerFeatures& agreed,
                               std::string_view transferId, std::optional<BatchPlace> batch) {
  std::string head = fmt::format(
      "POST /transfer HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: {}\r\nX-Filename: {}\r\nX-Filesize: {}\r\nX-Sender-Name: {}\r\n"
      "X-Sender-Host: {}\r\n",
      host, port, size, QueryEscape(fileName), size, QueryEscape(senderName), senderHost);
  if (agreed.transferControl && !transferId.empty()) {
    head += fmt::format("{}: {}\r\n", kTransferIdHeader, transferId);
    if (batch) head += fmt::format("{}: {}/{}\r\n", kBatchHeader, batch->index, batch->count);
  }
  return head + connectionLines(agreed);
}

std::vector<std::string> SendCandidateHosts(const model::PeerDevice& peer,
                                            std::span<const InterfaceSnapshot> system,
                                            const HostResolver& resolve) {
  std::vector<std::string> listed{peer.host};
  listed.insert(listed.end(), peer.candidateHosts.begin(), peer.candidateHosts.end());
  std::vector<std::string> hosts;
  auto add = [&hosts](std::string host) {
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
      hosts.push_back(std::move(host));
  };
  add(PickBestPeerIPv4(listed, system, resolve));
  for (const auto& host : listed) add(ExtractCleanIPv4(host, resolve));
  if (hosts.empty()) hosts.emplace_back(TrimSpace(peer.host));
  return hosts;
}

namespace {

// Why our own receivers refused, from the answer's headers: nobody answered, too busy to ask,
// no room for the file. kNone when the answer does not say (a plain peer never does).
SendFailure peerReason(const http::Headers& headers) {
  const std::string reason = headers.Get(kDeclineReasonHeader);
  SendFailure f;
  if (reason == kDeclineReasonNoAnswer) f.kind = SendFailureKind::kNoAnswer;
  if (reason == kDeclineReasonBusy) f.kind = SendFailureKind::kBusy;
  if (reason == kDeclineReasonReadOnly) f.kind = SendFailureKind::kReadOnly;
  if (reason == kDeclineReasonNoSpace) {
    f.kind = SendFailureKind::kNoSpace;
    f.space = ParseSpaceShortfall(headers.Get(kSpaceHeader)).value_or(SpaceShortfall{});
  }
  return f;
}

// The record's text for a refusal our receiver explained; empty for one it did not.
std::string reasonMessage(const SendFailure& f, const std::string& peerName) {
  switch (f.kind) {
    case SendFailureKind::kNoAnswer:
      return fmt::format("No answer from {}", peerName);
    case SendFailureKind::kBusy:
      return fmt::format("{} has too many requests waiting \u2014 try again in a minute", peerName);
    case SendFailureKind::kNoSpace:
      if (f.space.needed > 0) {
        return fmt::format("Not enough space on {} (needs {}, {} free)", peerName,
                           model::FormatFileSize(f.space.needed),
                           model::FormatFileSize(f.space.available));
      }
      return fmt::format("Not enough space on {}", peerName);
    case SendFailureKind::kReadOnly:
      return fmt::format("{} cannot save files (its folder is read-only)", peerName);
    default:
      return {};
  }
}

// What a 403 to an authorization request means: a decline only when the receiving user declined.
std::string refusalMessage(const SendFailure& f, const std::string& peerName) {
  std::string told = reasonMessage(f, peerName);
  return told.empty() ? fmt::format("Transfer declined by {}", peerName) : told;
}

// After an upload write failed: a receiver that refused the body (a full disk) answered before it
// closed, and its answer may still be read.
constexpr std::chrono::milliseconds kLateAnswerWait{2'000};

bool userDeclined(const http::Headers& headers) {
  const std::string reason = headers.Get(kDeclineReasonHeader);
  return reason != kDeclineReasonNoAnswer && reason != kDeclineReasonBusy;
}

// The whole body by sendfile: the kernel reads the file's pages into the socket, as much per call
// as the socket's buffer takes; only a socket that takes nothing for stall fails it.
BodyResult sendfileBody(int file, std::string_view name, int sock, int64_t size,
                        std::chrono::milliseconds stall,
                        const std::function<void(int64_t sent)>& afterChunk) {
  off_t offset = 0;
  int64_t sent = 0;
  const int err = SendFileStreaming(sock, file, offset, static_cast<uint64_t>(size), stall,
                                    [&](uint64_t moved) {
                                      sent = static_cast<int64_t>(moved);
                                      if (afterChunk) afterChunk(sent);
                                    });
  if (err == 0) return {{}, false, sent};
  if (err == kFileEnded) {
    return {Fail(fmt::format("read {}: file shrank while being sent", name)), false, sent};
  }
  // sendfile does not say which side failed; the file was readable a moment ago, and the usual
  // cause is the socket.
  if (err == EIO) return {SysFail("read", name, err), false, sent};
  return {std::unexpected(SocketWriteError(err)), true, sent};
}

// One chunk by the plain loop: read into the buffer, write it out.
BodyResult readWriteChunk(int file, std::string_view name, int sock, char* buf, size_t len,
                          Clock::time_point deadline) {
  size_t have = 0;
  while (have < len) {
    ssize_t n = ::read(file, buf + have, len - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {SysFail("read", name, errno)};
    if (n == 0) return {Fail(fmt::format("read {}: file shrank while being sent", name))};
    have += static_cast<size_t>(n);
  }
  if (auto st = SendAll(sock, std::string_view(buf, have), deadline); !st) return {st, true};
  return {};
}

}  // namespace

BodyResult CopyFileToSocket(int file, std::string_view name, int sock, int64_t size, BodyCopy mode,
                            std::chrono::milliseconds chunkLimit,
                            const std::function<void(int64_t sent)>& afterChunk) {
  if (mode == BodyCopy::kSendfile)
    return sendfileBody(file, name, sock, size, chunkLimit, afterChunk);
  auto buf = std::make_unique_for_overwrite<char[]>(kSendChunkBytes);
  int64_t sent = 0;
  while (sent < size) {
    const size_t len = static_cast<size_t>(std::min<int64_t>(size - sent, kSendChunkBytes));
    BodyResult chunk = readWriteChunk(file, name, sock, buf.get(), len, Clock::now() + chunkLimit);
    if (!chunk.status) {
      chunk.sent = sent;
      return chunk;
    }
    sent += static_cast<int64_t>(len);
    if (afterChunk) afterChunk(sent);
  }
  return {{}, false, sent};
}

namespace {

// Cuts the connection when stop fires, so that a held authorization or a stalled upload ends at
// once: reads and writes on a shut socket fail.
struct CutOnStop {
  std::stop_callback<std::function<void()>> cb;
  CutOnStop(std::stop_token stop, int fd)
      : cb(std::move(stop), std::function<void()>([fd] { ::shutdown(fd, SHUT_RDWR); })) {}
};

// An upload over TLS goes in pieces of the plain loop's chunk: each is sealed and sent within the
// chunk limit, and what went is told after each, so that a cut reports the bytes that did go.
constexpr int64_t kSealedSendPiece = kSendChunkBytes;

// A short answer body (ACCEPTED, DUPLICATE:..., OK) is read to its end before the connection
// carries the next request; anything longer is not one of ours.
constexpr size_t kAnswerBodyLimit = 4096;

// The connection a send speaks over.
struct Link {
  PeerConn conn;
  std::string host;     // the candidate it was dialled at
  bool reused = false;  // kept from an earlier send: the peer may have closed it meanwhile
  bool keep = false;    // keep-alive agreed, and no answer has ended it
};

// An answer, or the failure of writing the request (writeFailed) or of reading the answer.
struct Exchanged {
  Result<http::ResponseHead> head;
  bool writeFailed = false;
};

// Once the head is read, what the answer leaves of the connection: on a link to keep, the body is
// read to its end, and an answer that closes, or that no longer names our extensions although
// they were agreed, ends the keeping. lost is set when the peer stopped speaking them.
void settle(Link& link, const http::ResponseHead& head, const PeerFeatures& agreed,
            Clock::time_point deadline, bool& lost) {
  if (agreed.Any() && !head.headers.Has(kFeaturesHeader)) lost = true;
  if (!link.keep) return;
  if (lost || EqualsIgnoreCase(head.headers.Get("Connection"), "close") ||
      !link.conn.ReadBody(head, kAnswerBodyLimit, deadline)) {
    link.keep = false;
  }
}

Exchanged exchange(Link& link, std::string_view request, Clock::time_point deadline,
                   std::stop_token stop) {
  CutOnStop cut(std::move(stop), link.conn.Fd());
  if (auto written = link.conn.Send(request, deadline); !written)
    return {std::unexpected(written.error()), true};
  return {link.conn.ReadHead(deadline)};
}

// Asks a peer not yet known which extensions it speaks (peer_features.h). A plain peer answers
// 404 without our header: the plain protocol, and the connection is closed, as that protocol
// has one per request. none when the question itself failed (the peer is asked again next time).
std::optional<PeerFeatures> probe(Link& link, int port, std::chrono::milliseconds limit,
                                  std::stop_token stop) {
  const auto deadline = Clock::now() + limit;
  Exchanged got = exchange(link, BuildFeaturesProbe(link.host, port), deadline, stop);
  if (!got.head) {
    link.conn.Close();
    return std::nullopt;
  }
  PeerFeatures features;
  if (got.head->status == 200 && got.head->headers.Has(kFeaturesHeader)) {
    const PeerFeatures told = ParseFeatures(got.head->headers.Get(kFeaturesHeader));
    features.keepAlive = told.keepAlive && kOwnFeatures.keepAlive;
    features.digestOnDemand = told.digestOnDemand && kOwnFeatures.digestOnDemand;
    features.ifApproved = told.ifApproved && kOwnFeatures.ifApproved;
    features.transferControl = told.transferControl && kOwnFeatures.transferControl;
    features.batch = told.batch && kOwnFeatures.batch;
  }
  link.keep = features.keepAlive;
  bool lost = false;
  settle(link, *got.head, features, deadline, lost);
  if (!link.keep) link.conn.Close();
  return features;
}

bool timedOut(const Error& e) { return e.message.ends_with("i/o timeout"); }

// Tells a peer of ours that the upload with this id is cancelled, over a connection of its own
// (the upload's is busy with the body), dialled as the upload's was: over TLS to the key of a
// peer that showed one. The answer's status; 0 when there was none in time.
int TellCancel(const std::string& host, int port, const std::string& id,
               std::chrono::milliseconds limit, std::span<const InterfaceSnapshot> system,
               const HostResolver& resolve, std::string_view fingerprint, const TlsContext* tls) {
  const auto deadline = Clock::now() + limit;
  auto conn = DialPeer(host, port, limit, system, resolve, {}, fingerprint, tls);
  if (!conn) return 0;
  if (!conn->Send(BuildCancelRequest(host, port, id), deadline)) return 0;
  auto head = conn->ReadHead(deadline);
  return head ? head->status : 0;
}

// The key a peer is to prove: its entry's, else the one an address of it showed in this run.
// Empty: the plain protocol.
std::string expectedKey(const PeerClient& client, const model::PeerDevice& peer,
                        const std::vector<std::string>& hosts) {
  if (IsFingerprint(peer.fingerprint)) return peer.fingerprint;
  if (client.keys == nullptr) return {};
  for (const auto& host : hosts) {
    if (std::string key = client.keys->For(host); !key.empty()) return key;
  }
  return {};
}

// The body over TLS, in pieces that each must go within stall, with progress after each. It ends
// early, without an error, once stopSending is set: a TLS connection whose write failed can no
// longer be read, so an early answer must be met by not writing rather than by a half-close.
BodyResult sealedBody(TlsTransport& tls, int file, int64_t size, std::chrono::milliseconds stall,
                      const std::function<void(int64_t sent)>& afterChunk,
                      const bool& stopSending) {
  int64_t sent = 0;
  while (sent < size && !stopSending) {
    const int64_t n = std::min<int64_t>(size - sent, kSealedSendPiece);
    if (auto st = tls.SendFile(file, static_cast<uint64_t>(sent), static_cast<uint64_t>(n),
                               Clock::now() + stall);
        !st) {
      // The file was readable a moment ago; its own failures name it.
      const bool fileFailed = st.error().message.starts_with("sendfile: read") ||
                              st.error().message == "sendfile: file ended";
      return {std::move(st), !fileFailed, sent};
    }
    sent += n;
    if (afterChunk) afterChunk(sent);
  }
  return {{}, false, sent};
}

}  // namespace

namespace {

Status sendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress, std::stop_token stop, SendAsk* ask,
                SendFailure& failure) {
  auto failed = [&failure](SendFailureKind kind, std::string detail) {
    failure.kind = kind;
    failure.detail = std::move(detail);
  };
  auto report = [&progress](const model::TransferProgress& p) {
    if (progress) progress(p);
  };
  const std::string name = BaseName(path);
  struct stat st {};
  // Only a regular file can be sent: a FIFO or a device would block or never end.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string msg = fmt::format("File not found: {}", name);
    failed(SendFailureKind::kFileMissing, msg);
    report(model::ProgressFailed(name, 0, 0, msg));
    return Fail(msg);
  }
  const int64_t size = st.st_size;
  const std::string pin = GenerateSixDigitPin();
  // The cached picture of the interfaces: a send of many small files must not enumerate them for
  // each one.
  const auto view = client.env.View();
  const std::vector<InterfaceSnapshot>& system = view->system;
  const HostResolver& resolve = client.env.Resolver();
  const std::vector<std::string> hosts = SendCandidateHosts(peer, system, resolve);
  const int port = peerPort(peer);
  // A send stopped before its upload was cut off or told: nothing of it reached the peer's disk.
  auto stopped = [&] {
    failed(SendFailureKind::kStopped, "stopped");
    report(model::ProgressCancelled(name, 0, size, "Cancelled"));
    return Fail(fmt::format("send {}: stopped", name));
  };
  PeerLinks* links = client.links;
  // A peer that showed a key is spoken to over TLS to that key only; what is known of it and the
  // connections kept to it are its own, apart from anything learnt in plain.
  const std::string fingerprint = expectedKey(client, peer, hosts);
  const std::string key =
      fingerprint.empty() ? peerKey(peer, port) : peerKey(peer, port) + "#" + fingerprint;
  const std::string unverified = fmt::format("{} could not be verified \u2014 not sent", peer.name);
  auto connectTo = [&](const std::string& host, std::chrono::milliseconds timeout) {
    return DialPeer(host, port, timeout, system, resolve, stop, fingerprint, client.tls.get());
  };
  auto isImpostor = [](const Error& e) { return e.message == kPeerKeyMismatch; };
  const std::optional<PeerFeatures> known =
      links != nullptr ? links->Known(key) : std::optional<PeerFeatures>(PeerFeatures{});
  PeerFeatures agreed = known.value_or(PeerFeatures{});
  bool lost = false;  // the peer stopped speaking our extensions: asked again next time
  auto finish = [&](Link& link, Status result) {
    if (links != nullptr && lost) links->Forget(key);
    if (links != nullptr && link.keep && !lost && link.conn.IsOpen())
      links->Put(key, link.host, std::move(link.conn));
    return result;
  };

  Link link;
  // Dials the candidates in order, as the authorization's connection.
  auto dial = [&]() -> Status {
    std::string lastError;
    for (const auto& candidate : hosts) {
      if (stop.stop_requested()) return stopped();
      auto dialed = connectTo(candidate, client.limits.connect);
      if (dialed) {
        link = Link{std::move(*dialed), candidate, false, agreed.keepAlive};
        return {};
      }
      if (isImpostor(dialed.error())) {
        // Whoever answers there is not the device of the key: nothing of the file goes, and no
        // other address is tried in its place.
        failed(SendFailureKind::kUnverified, unverified);
        report(model::ProgressFailed(name, 0, size, unverified));
        return Fail(unverified);
      }
      lastError = dialed.error().message;
    }
    if (stop.stop_requested()) return stopped();
    std::string msg =
        fmt::format("Cannot reach {} ({}:{}): {}", peer.name, hosts.front(), port, lastError);
    failed(SendFailureKind::kUnreachable, lastError);
    report(model::ProgressFailed(name, 0, size, msg));
    return Fail(msg);
  };
  const std::string checking = fmt::format("Checking {} with {}...", name, peer.name);

  if (agreed.keepAlive) {
    if (auto kept = links->Take(key))
      link = Link{std::move(kept->conn), std::move(kept->host), true, true};
  }
  if (!known) {
    // The first send to this peer in this run asks which extensions it speaks, on the connection
    // that its authorization then goes over when the peer keeps connections.
    report(model::ProgressUnderWay(name, 0, size, 0, checking));
    if (auto dialed = dial(); !dialed) return dialed;
    const std::optional<PeerFeatures> told = probe(link, port, client.limits.probe, stop);
    if (stop.stop_requested()) return stopped();
    if (told) {
      links->Learn(key, *told);
      agreed = *told;
    }
  }

  dedup::FileMetadata meta;
  if (agreed.digestOnDemand) {
    // The digest only when the peer asks for it: then a file of that name and size is there.
    meta = dedup::ExtractPhotoMetadata(path);
  } else {
    // The digest comes before the authorization connection: the peer gives a request head only
    // 15 s, which hashing a large file on a slow disk can outlast.
    if (known) report(model::ProgressUnderWay(name, 0, size, 0, checking));
    meta = client.digests != nullptr ? client.digests->Get(path, stop)
                                     : dedup::ExtractMetadata(path, stop);
  }
  if (stop.stop_requested()) return stopped();

  const bool ifApproved = ask != nullptr && ask->ifApproved && agreed.ifApproved;
  // From here until the answer the peer's user compares this PIN with the one shown there; a peer
  // asked only if approved shows none.
  // A peer with a key is named by its short form too, which its dialog shows beside the sender's:
  // the two users compare both once.
  if (!ifApproved) {
    std::string waiting = fmt::format("Waiting for {} to accept (PIN: {})...", peer.name, pin);
    if (!peer.shortFingerprint.empty()) waiting += " 🔒 " + peer.shortFingerprint;
    report(model::ProgressUnderWay(name, 0, size, 0, waiting));
  }
  if (!link.conn.IsOpen()) {
    if (auto dialed = dial(); !dialed) return dialed;
  }

  const std::string& senderHost = view->primary;
  // One authorization: on a kept connection that turns out closed before its answer, once more
  // over a new one to the same host.
  auto authorize = [&](const dedup::FileMetadata& m) -> Exchanged {
    auto once = [&] {
      const auto deadline = Clock::now() + client.limits.authorization;
      const std::string request = BuildAuthRequest(
          link.host, port, client.senderName, client.senderPlatform, senderHost, client.myPort,
          name, size, pin, m, agreed, ifApproved, ask != nullptr ? ask->batch : nullptr);
      Exchanged got = exchange(link, request, deadline, stop);
      if (got.head) settle(link, *got.head, agreed, deadline, lost);
      return got;
    };
    Exchanged got = once();
    if (!got.head && link.reused && !stop.stop_requested() && !timedOut(got.head.error())) {
      auto fresh = connectTo(link.host, client.limits.connect);
      if (fresh) {
        link = Link{std::move(*fresh), link.host, false, agreed.keepAlive};
        got = once();
      } else if (isImpostor(fresh.error())) {
        got = {std::unexpected(fresh.error()), false};
      }
    }
    link.reused = false;
    if (!link.keep) link.conn.Close();
    return got;
  };
  // A write that fails is only returned; an answer that does not come is shown.
  auto authFailed = [&](const Exchanged& got) -> Status {
    if (isImpostor(got.head.error())) {
      failed(SendFailureKind::kUnverified, unverified);
      report(model::ProgressFailed(name, 0, size, unverified));
      return Fail(unverified);
    }
    // An answer that never came within the peer's hold (and ours) is nobody answering.
    failed(stop.stop_requested()                            ? SendFailureKind::kStopped
           : !got.writeFailed && timedOut(got.head.error()) ? SendFailureKind::kNoAnswer
                                                            : SendFailureKind::kConnectionLost,
           got.head.error().message);
    if (!got.writeFailed) {
      report(
          model::ProgressFailed(name, 0, size, "Authorization error: " + got.head.error().message));
    }
    return std::unexpected(got.head.error());
  };

  Exchanged got = authorize(meta);
  if (!got.head) return authFailed(got);
  if (got.head->status == 200 && agreed.digestOnDemand &&
      EqualsIgnoreCase(got.head->headers.Get(kDigestWantedHeader), kDigestWantedSha256)) {
    // The peer has a file of this name and size: the digest tells whether it is this one, and
    // the peer, which has just let this device send, answers the second asking at once.
    report(model::ProgressUnderWay(name, 0, size, 0, checking));
    meta = client.digests != nullptr ? client.digests->Get(path, stop)
                                     : dedup::ExtractMetadata(path, stop);
    if (stop.stop_requested()) return stopped();
    if (!link.conn.IsOpen()) {
      if (auto dialed = dial(); !dialed) return dialed;
    } else {
      // It sat idle while the file was read, which the peer may have taken for long enough.
      link.reused = true;
    }
    got = authorize(meta);
    if (!got.head) return authFailed(got);
  }
  const http::ResponseHead auth = std::move(*got.head);
  if (auth.status == 208) {
    if (ask) ask->skipped = true;
    report(model::ProgressDone(
        name, size, fmt::format("Skipped \u2014 already on {} (0 bytes sent)", peer.name)));
    return finish(link, {});
  }
  if (auth.status == 403 && ifApproved &&
      auth.headers.Get(kDeclineReasonHeader) == kDeclineReasonNotApproved) {
    ask->notApproved = true;
    return finish(link, Fail(fmt::format("send {}: {} must ask its user", name, peer.name)));
  }
  if (auth.status == 403 && ask != nullptr && ask->batch != nullptr && ask->batch->declare &&
      agreed.batch && !auth.headers.Has(kDeclineReasonHeader)) {
    ask->batchDeclined = true;
  }
  if (auth.status != 200) {
    SendFailure why = peerReason(auth.headers);
    if (auth.status == 403 && why.kind == SendFailureKind::kNone)
      why.kind = SendFailureKind::kDeclined;
    if (auth.status != 403) why = {SendFailureKind::kRefused, {}, auth.status, {}};
    if (ask && auth.status == 403) ask->declined = userDeclined(auth.headers);
    std::string msg = auth.status == 403
                          ? refusalMessage(why, peer.name)
                          : fmt::format("Authorization failed or timed out (HTTP {})", auth.status);
    failure = why;
    failure.detail = msg;
    report(model::ProgressFailed(name, 0, size, msg));
    return finish(link, Fail(msg));
  }
  if (stop.stop_requested()) return stopped();

  report(model::ProgressUnderWay(name, 0, size, 0, fmt::format("Sending to {}...", peer.name)));
  if (!link.conn.IsOpen()) {
    auto upload = connectTo(link.host, client.limits.uploadConnect);
    if (!upload) {
      if (stop.stop_requested()) return stopped();
      if (isImpostor(upload.error())) {
        failed(SendFailureKind::kUnverified, unverified);
        report(model::ProgressFailed(name, 0, size, unverified));
        return finish(link, Fail(unverified));
      }
      failed(SendFailureKind::kUnreachable, upload.error().message);
      report(model::ProgressFailed(name, 0, size, upload.error().message));
      return finish(link, std::unexpected(upload.error()));
    }
    link = Link{std::move(*upload), link.host, false, agreed.keepAlive};
  }
  // On every way out below but the last, the connection closes with link.
  const int sock = link.conn.Fd();
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    const int err = errno;
    failed(SendFailureKind::kFileUnreadable, SysErrorText("open", path, err));
    return SysFail("open", path, err);
  }
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (int flags = ::fcntl(sock, F_GETFL); flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);

  // A cancel during the upload. A peer of ours is told first, and its answer decides: a body
  // that is all there is placed (the connection stays, and the upload's answer tells how the
  // file ended), otherwise the connection is cut. A plain peer cannot be told: its connection is
  // cut while bytes remain; once the last byte has gone, the cut would not undo the file, so its
  // answer is awaited a little.
  const std::string transferId = agreed.transferControl ? NewUUID() : std::string();
  std::atomic<bool> bodyOut{false};
  enum class Cancel { kNone, kCut, kPlaced, kLate };
  std::atomic<Cancel> cancel{Cancel::kNone};
  std::atomic<int64_t> cancelledAt{0};
  std::atomic<int64_t> sentSoFar{0};
  const std::string host = link.host;
  auto onStop = [&] {
    cancelledAt = sentSoFar.load();
    if (!transferId.empty()) {
      const int told = TellCancel(host, port, transferId, client.limits.cancel, system, resolve,
                                  fingerprint, client.tls.get());
      if (told == 404) {
        cancel = Cancel::kPlaced;
        return;
      }
      if (told != 200 && bodyOut) {
        cancel = Cancel::kLate;
        return;
      }
    } else if (bodyOut) {
      cancel = Cancel::kLate;
      return;
    }
    cancel = Cancel::kCut;
    ::shutdown(sock, SHUT_RDWR);
  };
  std::stop_callback<std::function<void()>> cutOrTell(stop, std::function<void()>(onStop));
  auto cancelledRecord = [&](std::string message) {
    failed(SendFailureKind::kStopped, message);
    link.keep = false;
    report(model::ProgressCancelled(name, cancelledAt, size, std::move(message)));
    return finish(link, Fail(fmt::format("send {}: cancelled", name)));
  };
  if (cancel == Cancel::kCut) return cancelledRecord("Cancelled");

  const std::optional<BatchPlace> batch =
      ask != nullptr && ask->fileCount >= 2
          ? std::optional<BatchPlace>(BatchPlace{ask->fileIndex, ask->fileCount})
          : std::nullopt;
  const std::string head = BuildUploadRequest(link.host, port, size, name, client.senderName,
                                              senderHost, agreed, transferId, batch);
  // With a body to follow, the kernel may hold the short head back to fill a segment with it.
  if (auto written =
          link.conn.Send(head, Clock::now() + client.limits.chunkWrite, size > 0 ? MSG_MORE : 0);
      !written) {
    if (cancel == Cancel::kCut) return cancelledRecord("Cancelled");
    failed(SendFailureKind::kConnectionLost, written.error().message);
    return written;
  }
  auto now = [&client] { return client.env.MonotonicNow(); };
  auto lastReport = now();
  model::TransferRate rate;
  rate.Start(lastReport);
  bool answeredEarly = false;
  auto afterChunk = [&](int64_t sent) {
    sentSoFar = sent;
    // From the last byte on, a cut could no longer undo the file: a cancel asks instead.
    if (sent == size) bodyOut = true;
    // A receiver that answers before the body is all here has ended the upload (its user
    // cancelled, or it failed): no more bytes go, and its answer is read below. Over TLS too the
    // socket turns readable only when the peer sends, which it does only to answer.
    if (sent != size && !answeredEarly) {
      pollfd p{sock, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        answeredEarly = true;
        if (!link.conn.Sealed()) ::shutdown(sock, SHUT_WR);
      }
    }
    const auto t = now();
    rate.Update(t, sent);
    if (t - lastReport < kSendProgressInterval && sent != size) return;
    lastReport = t;
    const double fraction = size > 0 ? static_cast<double>(sent) / static_cast<double>(size) : 0;
    report(model::ProgressUnderWay(
        name, sent, size, fraction,
        fmt::format("Sending to {} ({}%)...", peer.name, static_cast<int>(fraction * 100)), rate));
  };
  BodyResult body = link.conn.Sealed()
                        ? sealedBody(*link.conn.Tls(), file.get(), size, client.limits.chunkWrite,
                                     afterChunk, answeredEarly)
                        : CopyFileToSocket(file.get(), path, sock, size, client.bodyCopy,
                                           client.limits.chunkWrite, afterChunk);
  if (body.status && body.sent == size) bodyOut = true;
  if (!body.status && !answeredEarly) {
    if (cancel == Cancel::kCut) return cancelledRecord("Cancelled");
    if (!body.writeFailed) {
      failed(SendFailureKind::kFileUnreadable, body.status.error().message);
      return body.status;
    }
    // The peer may have stopped reading because it cannot store the file, and said so.
    SendFailure why;
    if (auto late = link.conn.ReadHead(Clock::now() + kLateAnswerWait)) {
      why = peerReason(late->headers);
    }
    std::string msg = reasonMessage(why, peer.name);
    if (msg.empty()) {
      why.kind = SendFailureKind::kConnectionLost;
      msg = body.status.error().message;
    }
    failure = why;
    failure.detail = body.status.error().message;
    link.keep = false;
    report(model::ProgressFailed(name, body.sent, size, msg));
    return Fail(msg);
  }
  // The answer, waited for in short steps: a cancel that comes meanwhile may shorten the wait.
  const auto answerDeadline = Clock::now() + client.limits.answer;
  std::optional<Clock::time_point> lateSince;
  for (;;) {
    if (cancel == Cancel::kLate && !lateSince) lateSince = Clock::now();
    auto until = std::min(answerDeadline, Clock::now() + std::chrono::milliseconds(100));
    if (lateSince) until = std::min(until, *lateSince + client.limits.cancelAnswer);
    const int waited = PollUntil(sock, POLLIN, until);
    if (waited != ETIMEDOUT) break;
    if (Clock::now() >= answerDeadline) break;
    if (lateSince && Clock::now() >= *lateSince + client.limits.cancelAnswer) {
      ::shutdown(sock, SHUT_RDWR);
      return cancelledRecord(
          fmt::format("Cancelled after the last byte; {} may have kept the file", peer.name));
    }
  }
  auto answer = link.conn.ReadHead(answerDeadline);
  if (!answer) {
    if (cancel == Cancel::kCut) return cancelledRecord("Cancelled");
    if (answeredEarly && body.writeFailed)
      report(model::ProgressFailed(name, body.sent, size, body.status.error().message));
    failed(SendFailureKind::kConnectionLost, answer.error().message);
    return std::unexpected(answer.error());
  }
  settle(link, *answer, agreed, answerDeadline, lost);
  if (answer->status == 409 && agreed.transferControl && answer->headers.Has(kCancelledHeader)) {
    cancelledAt = answeredEarly ? body.sent : size;
    return cancelledRecord(answer->headers.Get(kCancelledHeader) == kCancelledByReceiver
                               ? fmt::format("Cancelled by {}", peer.name)
                               : std::string("Cancelled"));
  }
  if (answer->status < 200 || answer->status > 299) {
    SendFailure why = peerReason(answer->headers);
    std::string msg = reasonMessage(why, peer.name);
    if (msg.empty()) {
      why = {SendFailureKind::kRefused, {}, answer->status, {}};
      msg = fmt::format("Transfer failed with HTTP {}", answer->status);
    }
    failure = why;
    failure.detail = msg;
    report(model::ProgressFailed(name, body.sent, size, msg));
    link.keep = false;
    return finish(link, Fail(msg));
  }
  if (answeredEarly) {
    // A 2xx before the last byte is no receipt of the whole file.
    std::string msg = fmt::format("Transfer failed with HTTP {}", answer->status);
    report(model::ProgressFailed(name, body.sent, size, msg));
    link.keep = false;
    return finish(link, Fail(msg));
  }
  report(model::ProgressDone(name, size, fmt::format("Sent to {}!", peer.name)));
  return finish(link, {});
}

}  // namespace

Status SendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress, std::stop_token stop, SendAsk* ask) {
  SendFailure failure;
  Status sent = sendFile(client, path, peer, progress, stop, ask, failure);
  if (ask != nullptr) {
    if (!sent && failure.kind == SendFailureKind::kNone && !ask->notApproved) {
      failure.kind = SendFailureKind::kConnectionLost;
      failure.detail = sent.error().message;
    }
    ask->failure = std::move(failure);
  }
  return sent;
}

std::optional<PeerFeatures> KnownFeatures(const PeerClient& client, const model::PeerDevice& peer) {
  if (client.links == nullptr) return std::nullopt;
  return client.links->Known(peerKey(peer, peerPort(peer)));
}

}  // namespace lumodesk::sync
