// Sending one file to a peer: authorization, then upload.
#include "sync/peer_client/peer_send.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/fd.h"
#include "core/path.h"
#include "core/random.h"
#include "core/text.h"
#include "http/client.h"
#include "sync/identity/fingerprint.h"
#include "sync/net/lan_dial.h"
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
                             const PeerFeatures& agreed, bool ifApproved) {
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
  req += "Content-Length: 0\r\n";
  req += connectionLines(agreed);
  return req;
}

std::string BuildUploadRequest(std::string_view host, int port, int64_t size,
                               std::string_view fileName, std::string_view senderName,
                               std::string_view senderHost, const PeerFeatures& agreed) {
  return fmt::format(
             "POST /transfer HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/octet-stream\r\n"
             "Content-Length: {}\r\nX-Filename: {}\r\nX-Filesize: {}\r\nX-Sender-Name: {}\r\n"
             "X-Sender-Host: {}\r\n",
             host, port, size, QueryEscape(fileName), size, QueryEscape(senderName), senderHost) +
         connectionLines(agreed);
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

// What a 403 to an authorization request means: a decline only when the receiving user declined.
// Our own receivers say when nobody answered, or when they were too busy to ask.
std::string refusalMessage(const http::Headers& headers, const std::string& peerName) {
  const std::string reason = headers.Get(kDeclineReasonHeader);
  if (reason == kDeclineReasonNoAnswer) return fmt::format("No answer from {}", peerName);
  if (reason == kDeclineReasonBusy) {
    return fmt::format("{} has too many requests waiting \u2014 try again in a minute", peerName);
  }
  return fmt::format("Transfer declined by {}", peerName);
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
  }
  link.keep = features.keepAlive;
  bool lost = false;
  settle(link, *got.head, features, deadline, lost);
  if (!link.keep) link.conn.Close();
  return features;
}

bool timedOut(const Error& e) { return e.message.ends_with("i/o timeout"); }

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

// The body over TLS, in pieces that each must go within stall, with progress after each.
BodyResult sealedBody(TlsTransport& tls, int file, int64_t size, std::chrono::milliseconds stall,
                      const std::function<void(int64_t sent)>& afterChunk) {
  int64_t sent = 0;
  while (sent < size) {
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

Status SendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress, std::stop_token stop, SendAsk* ask) {
  auto report = [&progress](const model::TransferProgress& p) {
    if (progress) progress(p);
  };
  const std::string name = BaseName(path);
  struct stat st {};
  // Only a regular file can be sent: a FIFO or a device would block or never end.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string msg = fmt::format("File not found: {}", name);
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
  auto stopped = [&name] { return Fail(fmt::format("send {}: stopped", name)); };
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
        report(model::ProgressFailed(name, 0, size, unverified));
        return Fail(unverified);
      }
      lastError = dialed.error().message;
    }
    if (stop.stop_requested()) return stopped();
    std::string msg =
        fmt::format("Cannot reach {} ({}:{}): {}", peer.name, hosts.front(), port, lastError);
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
  if (!ifApproved) {
    report(model::ProgressUnderWay(
        name, 0, size, 0, fmt::format("Waiting for {} to accept (PIN: {})...", peer.name, pin)));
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
      const std::string request =
          BuildAuthRequest(link.host, port, client.senderName, client.senderPlatform, senderHost,
                           client.myPort, name, size, pin, m, agreed, ifApproved);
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
      report(model::ProgressFailed(name, 0, size, unverified));
      return Fail(unverified);
    }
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
    report(model::ProgressDone(
        name, size, fmt::format("Skipped \u2014 already on {} (0 bytes sent)", peer.name)));
    return finish(link, {});
  }
  if (auth.status == 403 && ifApproved &&
      auth.headers.Get(kDeclineReasonHeader) == kDeclineReasonNotApproved) {
    ask->notApproved = true;
    return finish(link, Fail(fmt::format("send {}: {} must ask its user", name, peer.name)));
  }
  if (auth.status != 200) {
    std::string msg = auth.status == 403
                          ? refusalMessage(auth.headers, peer.name)
                          : fmt::format("Authorization failed or timed out (HTTP {})", auth.status);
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
        report(model::ProgressFailed(name, 0, size, unverified));
        return finish(link, Fail(unverified));
      }
      report(model::ProgressFailed(name, 0, size, upload.error().message));
      return finish(link, std::unexpected(upload.error()));
    }
    link = Link{std::move(*upload), link.host, false, agreed.keepAlive};
  }
  // On every way out below but the last, the connection closes with link.
  const int sock = link.conn.Fd();
  CutOnStop cut(stop, sock);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return SysFail("open", path, errno);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (int flags = ::fcntl(sock, F_GETFL); flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);

  const std::string head =
      BuildUploadRequest(link.host, port, size, name, client.senderName, senderHost, agreed);
  // With a body to follow, the kernel may hold the short head back to fill a segment with it.
  if (auto written =
          link.conn.Send(head, Clock::now() + client.limits.chunkWrite, size > 0 ? MSG_MORE : 0);
      !written)
    return written;
  auto now = [&client] { return client.env.MonotonicNow(); };
  auto lastReport = now();
  auto afterChunk = [&](int64_t sent) {
    const auto t = now();
    if (t - lastReport < kSendProgressInterval && sent != size) return;
    lastReport = t;
    const double fraction = size > 0 ? static_cast<double>(sent) / static_cast<double>(size) : 0;
    report(model::ProgressUnderWay(
        name, sent, size, fraction,
        fmt::format("Sending to {} ({}%)...", peer.name, static_cast<int>(fraction * 100))));
  };
  BodyResult body =
      link.conn.Sealed()
          ? sealedBody(*link.conn.Tls(), file.get(), size, client.limits.chunkWrite, afterChunk)
          : CopyFileToSocket(file.get(), path, sock, size, client.bodyCopy,
                             client.limits.chunkWrite, afterChunk);
  if (!body.status) {
    if (body.writeFailed)
      report(model::ProgressFailed(name, body.sent, size, body.status.error().message));
    return body.status;
  }
  const auto answerDeadline = Clock::now() + client.limits.answer;
  auto answer = link.conn.ReadHead(answerDeadline);
  if (!answer) return std::unexpected(answer.error());
  settle(link, *answer, agreed, answerDeadline, lost);
  if (answer->status < 200 || answer->status > 299) {
    std::string msg = fmt::format("Transfer failed with HTTP {}", answer->status);
    report(model::ProgressFailed(name, body.sent, size, msg));
    link.keep = false;
    return finish(link, Fail(msg));
  }
  report(model::ProgressDone(name, size, fmt::format("Sent to {}!", peer.name)));
  return finish(link, {});
}

std::optional<PeerFeatures> KnownFeatures(const PeerClient& client, const model::PeerDevice& peer) {
  if (client.links == nullptr) return std::nullopt;
  return client.links->Known(peerKey(peer, peerPort(peer)));
}

}  // namespace lumodesk::sync
