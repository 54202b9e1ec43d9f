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
#include "sync/net/lan_dial.h"
#include "sync/net/peer_wire.h"
#include "sync/net/ports.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_client.h"

namespace lumodesk::sync {

using Clock = std::chrono::steady_clock;

std::string BuildAuthRequest(std::string_view host, int port, std::string_view senderName,
                             model::DevicePlatform senderPlatform, std::string_view senderHost,
                             int myPort, std::string_view fileName, int64_t size,
                             std::string_view pin, const dedup::FileMetadata& meta) {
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
  req += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return req;
}

std::string BuildUploadRequest(std::string_view host, int port, int64_t size,
                               std::string_view fileName, std::string_view senderName,
                               std::string_view senderHost) {
  return fmt::format(
      "POST /transfer HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: {}\r\nX-Filename: {}\r\nX-Filesize: {}\r\nX-Sender-Name: {}\r\n"
      "X-Sender-Host: {}\r\nConnection: close\r\n\r\n",
      host, port, size, QueryEscape(fileName), size, QueryEscape(senderName), senderHost);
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

}  // namespace

Status SendFile(const PeerClient& client, const std::string& path, const model::PeerDevice& peer,
                const ProgressFn& progress, std::stop_token stop) {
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
  const auto system = client.env.Interfaces();
  const HostResolver& resolve = client.env.Resolver();
  const std::vector<std::string> hosts = SendCandidateHosts(peer, system, resolve);
  const int port =
      peer.port > 0 && peer.port <= 65535 ? static_cast<int>(peer.port) : kDefaultPeerPort;
  auto stopped = [&name] { return Fail(fmt::format("send {}: stopped", name)); };

  // The digest comes before the authorization connection: the peer gives a request head only
  // 15 s, which hashing a large file on a slow disk can outlast.
  report(model::ProgressUnderWay(name, 0, size, 0,
                                 fmt::format("Checking {} with {}...", name, peer.name)));
  const dedup::FileMetadata meta = client.digests != nullptr ? client.digests->Get(path, stop)
                                                             : dedup::ExtractMetadata(path, stop);
  if (stop.stop_requested()) return stopped();

  // From here until the answer the peer's user compares this PIN with the one shown there.
  report(model::ProgressUnderWay(
      name, 0, size, 0, fmt::format("Waiting for {} to accept (PIN: {})...", peer.name, pin)));
  TcpConnection conn;
  std::string host;
  std::string lastError;
  for (const auto& candidate : hosts) {
    if (stop.stop_requested()) return stopped();
    auto dialed = DialLanTCP(candidate, port, client.limits.connect, system, resolve, stop);
    if (dialed) {
      conn = std::move(*dialed);
      host = candidate;
      break;
    }
    lastError = dialed.error().message;
  }
  if (!conn.IsOpen()) {
    if (stop.stop_requested()) return stopped();
    std::string msg =
        fmt::format("Cannot reach {} ({}:{}): {}", peer.name, hosts.front(), port, lastError);
    report(model::ProgressFailed(name, 0, size, msg));
    return Fail(msg);
  }

  const std::string senderHost = GetLocalIPAddress(system);
  http::ResponseHead auth;
  {
    CutOnStop cut(stop, conn.Fd());
    const auto deadline = Clock::now() + client.limits.authorization;
    const std::string request =
        BuildAuthRequest(host, port, client.senderName, client.senderPlatform, senderHost,
                         client.myPort, name, size, pin, meta);
    if (auto written = SendAll(conn.Fd(), request, deadline); !written) return written;
    auto head = http::ReadResponseHead(conn.Fd(), deadline);
    conn.Close();
    if (!head) {
      report(model::ProgressFailed(name, 0, size, "Authorization error: " + head.error().message));
      return std::unexpected(head.error());
    }
    auth = std::move(*head);
  }
  if (auth.status == 208) {
    report(model::ProgressDone(
        name, size, fmt::format("Skipped \u2014 already on {} (0 bytes sent)", peer.name)));
    return {};
  }
  if (auth.status != 200) {
    std::string msg = auth.status == 403
                          ? refusalMessage(auth.headers, peer.name)
                          : fmt::format("Authorization failed or timed out (HTTP {})", auth.status);
    report(model::ProgressFailed(name, 0, size, msg));
    return Fail(msg);
  }
  if (stop.stop_requested()) return stopped();

  report(model::ProgressUnderWay(name, 0, size, 0, fmt::format("Sending to {}...", peer.name)));
  auto upload = DialLanTCP(host, port, client.limits.uploadConnect, system, resolve, stop);
  if (!upload) {
    if (stop.stop_requested()) return stopped();
    report(model::ProgressFailed(name, 0, size, upload.error().message));
    return std::unexpected(upload.error());
  }
  const int sock = upload->Fd();
  CutOnStop cut(stop, sock);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return SysFail("open", path, errno);
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  if (int flags = ::fcntl(sock, F_GETFL); flags >= 0) ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);

  const std::string head =
      BuildUploadRequest(host, port, size, name, client.senderName, senderHost);
  // With a body to follow, the kernel may hold the short head back to fill a segment with it.
  if (auto written =
          SendAll(sock, head, Clock::now() + client.limits.chunkWrite, size > 0 ? MSG_MORE : 0);
      !written)
    return written;
  auto now = [&client] { return client.env.MonotonicNow(); };
  auto lastReport = now();
  BodyResult body = CopyFileToSocket(
      file.get(), path, sock, size, client.bodyCopy, client.limits.chunkWrite, [&](int64_t sent) {
        const auto t = now();
        if (t - lastReport < kSendProgressInterval && sent != size) return;
        lastReport = t;
        const double fraction =
            size > 0 ? static_cast<double>(sent) / static_cast<double>(size) : 0;
        report(model::ProgressUnderWay(
            name, sent, size, fraction,
            fmt::format("Sending to {} ({}%)...", peer.name, static_cast<int>(fraction * 100))));
      });
  if (!body.status) {
    if (body.writeFailed)
      report(model::ProgressFailed(name, body.sent, size, body.status.error().message));
    return body.status;
  }
  auto answer = http::ReadResponseHead(sock, Clock::now() + client.limits.answer);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    std::string msg = fmt::format("Transfer failed with HTTP {}", answer->status);
    report(model::ProgressFailed(name, body.sent, size, msg));
    return Fail(msg);
  }
  report(model::ProgressDone(name, size, fmt::format("Sent to {}!", peer.name)));
  return {};
}

}  // namespace lumodesk::sync
