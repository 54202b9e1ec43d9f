// One connection's thread: reads request heads, refuses what must be refused, runs the handler
// with a streaming body, frames the answer, and closes so that the client reads it.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/fd.h"
#include "core/text.h"
#include "http/fd_stream.h"
#include "http/framing.h"
#include "http/limits.h"
#include "http/server_core.h"
#include "http/socket_util.h"

namespace lumodesk::http::detail {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// How a request ended, for what the connection does next.
struct Outcome {
  bool close = false;      // the connection ends after this request
  bool linger = false;     // the client may still be sending: close so that it reads the answer
  uint64_t bodyBytes = 0;  // of the response
  bool quiet = false;      // no other request was running when it ended
};

class Connection {
 public:
  Connection(std::shared_ptr<Core> core, std::shared_ptr<Conn> conn)
      : core_(std::move(core)), conn_(std::move(conn)), fd_(conn_->fd), stream_(fd_) {}

  void Run() {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading the answer holds the thread no longer than one that stops
    // sending its body; one that reads slowly makes progress with every send and is never cut.
    const auto stall =
        std::chrono::duration_cast<std::chrono::microseconds>(core_->options.bodyStall);
    timeval tv{static_cast<time_t>(stall.count() / 1000000),
               static_cast<suseconds_t>(stall.count() % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The same stall limit for a body spliced into a file, where the kernel waits for the bytes
    // (a splice from a socket waits whatever its flags say). Reads of heads and bodies in this
    // process never wait inside the call, and keep their own limits.
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    remote_ = PeerAddressOf(fd_);
    local_ = LocalAddressOf(fd_);
    const ServerOptions& o = core_->options;
    // A new connection has the header time from its start; a kept-alive one waits for its next
    // request first, and has the header time from that request's first byte.
    Clock::time_point headDeadline = Clock::now() + o.headerTimeout;
    if (o.wrapConnection) {
      // A layer's own opening (a TLS handshake) is part of the first head's time: a client that
      // stalls in it is cut like one that stalls in its head.
      auto wrapped = o.wrapConnection(fd_, headDeadline);
      if (!wrapped) return;
      transport_ = std::move(*wrapped);
      if (transport_) {
        stream_.UseTransport(transport_.get());
        // The bytes are the layer's to decode: none may go around it into a file.
        spliceable_ = false;
        peerFingerprint_ = transport_->PeerFingerprint();
      }
    }
    for (bool first = true;; first = false) {
      if (!becomeIdle()) return;
      if (!first) {
        if (buffer_.size() == 0 && !stream_.WaitReadable(Clock::now() + o.idleKeepAlive)) return;
        headDeadline = Clock::now() + o.headerTimeout;
      }
      Outcome out = serveOne(headDeadline);
      // After the request's own memory is gone too.
      if (out.quiet || out.bodyBytes >= kTrimAfterResponseBytes) ReturnFreedMemory(*core_);
      if (out.linger) {
        if (transport_) (void)transport_->EndWrites(Clock::now() + kEndWritesTime);
        LingeringClose(fd_, kLingerTime, kLingerBytes);
        transport_.reset();
      }
      if (out.close) return;
    }
  }

 public:
  // Ends the layer's side in order before the socket closes: a client that kept the connection
  // sees its end as soon as it looks, rather than when its next request fails.
  void Finish() {
    if (transport_) (void)transport_->EndWrites(Clock::now() + kEndWritesTime);
  }

 private:
  // Writes to the client: through the transport, each write within the stall limit, or to the
  // socket, whose SO_SNDTIMEO holds the same limit.
  Status send(std::string_view bytes) {
    if (!transport_) return SendAll(fd_, bytes);
    return transport_->Write(bytes, stallDeadline());
  }

  Status sendFile(int file, uint64_t offset, uint64_t length) {
    if (!transport_) return SendFileRange(fd_, file, offset, length);
    // In pieces, each within the stall limit: a client that keeps reading is never cut.
    while (length > 0) {
      const uint64_t n = std::min<uint64_t>(length, kTransportFilePiece);
      if (auto st = transport_->SendFile(file, offset, n, stallDeadline()); !st) return st;
      offset += n;
      length -= n;
    }
    return {};
  }

  std::optional<Deadline> stallDeadline() const {
    if (core_->options.bodyStall.count() <= 0) return std::nullopt;
    return Clock::now() + core_->options.bodyStall;
  }

  // Marks the connection idle; false when it must end instead (evicted, or the stop began).
  bool becomeIdle() {
    std::lock_guard lock(core_->mu);
    if (core_->shuttingDown || conn_->state == Conn::State::kClosing) return false;
    conn_->state = Conn::State::kIdle;
    return true;
  }

  // Marks the connection busy with a fresh stop token; false when it was evicted meanwhile.
  bool becomeBusy(std::stop_token& token) {
    std::stop_source stop;
    bool fire = false;
    {
      std::lock_guard lock(core_->mu);
      if (conn_->state == Conn::State::kClosing) return false;
      conn_->state = Conn::State::kBusy;
      ++core_->busy;
      conn_->stop = stop;
      fire = conn_->peerGone || core_->shuttingDown;
    }
    if (fire) stop.request_stop();
    token = stop.get_token();
    return true;
  }

  // Ends the busy state; true when no other request is running on the server.
  bool endBusy() {
    std::lock_guard lock(core_->mu);
    if (conn_->state == Conn::State::kBusy) conn_->state = Conn::State::kIdle;
    return --core_->busy == 0;
  }

  bool shuttingDown() {
    std::lock_guard lock(core_->mu);
    return core_->shuttingDown;
  }

  // Notes that the answer is about to be completed, before its last bytes go out: a client that
  // has read it and connects again finds this connection the older idle one. True when the stop
  // has begun.
  bool answered() {
    std::lock_guard lock(core_->mu);
    conn_->idleSince = Clock::now();
    return core_->shuttingDown;
  }

  Outcome refuse(int status, std::string_view text) {
    (void)send(RefusalResponse(status, text, core_->options.responseHeaders));
    return {.close = true, .linger = true};
  }

  Outcome serveOne(Clock::time_point headDeadline) {
    const ServerOptions& o = core_->options;
    auto parser = std::make_shared<Parser>();
    parser->header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(o.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    stream_.SetDeadline(headDeadline);
    bhttp::read_header(stream_, buffer_, *parser, ec);
    stream_.SetDeadline(std::nullopt);
    if (ec) {
      if (ec == bhttp::error::header_limit)
        return refuse(431, "431 Request Header Fields Too Large");
      // A client that went away or ran out of time gets no answer; a malformed head does.
      if (ec != boost::asio::error::eof && ec != beast::error::timeout &&
          ec != bhttp::error::end_of_stream && ec.category() != boost::system::system_category())
        return refuse(400, "400 Bad Request");
      return {.close = true};
    }

    auto& msg = parser->get();
    Request req;
    for (const auto& field : msg)
      req.headers.Add(std::string(field.name_string()), std::string(field.value()));
    if (auto refusal = CheckRequestHead(msg.version(), req.headers))
      return refuse(refusal->status, refusal->text);
    if (!becomeBusy(req.stopToken)) return {.close = true};

    Outcome out = serveRequest(req, parser, msg.version());
    out.quiet = endBusy();
    return out;
  }

  Outcome serveRequest(Request& req, const std::shared_ptr<Parser>& parser, unsigned version) {
    auto& msg = parser->get();
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    std::string_view target = req.target;
    if (target.starts_with("http://") || target.starts_with("https://")) {
      size_t slash = target.find('/', target.find("//") + 2);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    size_t q = target.find('?');
    req.path = PathUnescape(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    req.query = Query(req.rawQuery);
    req.remoteAddress = remote_;
    req.localAddress = local_;
    req.peerFingerprint = peerFingerprint_;
    if (auto len = parser->content_length()) req.contentLength = *len;
    req.chunked = parser->chunked();
    // A body of a known length is read past the parser, straight into the handler's buffer.
    sizedLeft_.reset();
    if (!req.chunked && req.contentLength && !parser->is_done()) sizedLeft_ = *req.contentLength;
    const bool keepAlive = parser->keep_alive();
    const bool expectContinue = EqualsIgnoreCase(req.headers.Get("Expect"), "100-continue");

    bool continueSent = false;
    bool stalled = false;
    bool malformed = false;
    // Before each read of the body: the "100 Continue" the client waits for, and the stall limit.
    auto beginRead = [this, expectContinue, &continueSent]() -> Status {
      if (expectContinue && !continueSent) {
        continueSent = true;
        if (auto st = send("HTTP/1.1 100 Continue\r\n\r\n"); !st) return st;
      }
      if (core_->options.bodyStall.count() > 0) stream_.SetReadIdleLimit(core_->options.bodyStall);
      return {};
    };
    req.bodyReader = [this, parser, beginRead, &stalled,
                      &malformed](std::span<char> out) -> Result<size_t> {
      if (bodyDone(*parser)) return size_t{0};
      if (auto st = beginRead(); !st) return std::unexpected(st.error());
      auto got = readBody(*parser, out, malformed);
      stream_.SetReadIdleLimit(std::nullopt);
      if (!got && got.error().message == kStalled) stalled = true;
      return got;
    };
    req.bodyToFile = [this, parser, beginRead, &stalled, &malformed](int file,
                                                                     size_t max) -> FileRead {
      if (bodyDone(*parser) || max == 0) return {};
      if (auto st = beginRead(); !st) return {.read = st};
      FileRead got = readBodyToFile(*parser, file, max, malformed);
      stream_.SetReadIdleLimit(std::nullopt);
      if (!got.read && got.read.error().message == kStalled) stalled = true;
      return got;
    };
    const int fd = fd_;
    req.clientGoneProbe = [fd] { return PeerClosed(fd); };

    bool failed = false;
    ResponseWriter w(
        [this, &failed](std::string_view bytes) {
          auto st = send(bytes);
          if (!st) failed = true;
          return st;
        },
        req.method == "HEAD");
    w.SetFileSink([this, &failed](int file, uint64_t offset, uint64_t length) {
      auto st = sendFile(file, offset, length);
      if (!st) failed = true;
      return st;
    });
    if (version < 11) w.DisableChunking();
    bool closing = !keepAlive || shuttingDown();
    if (closing) w.SetHeader("Connection", "close");
    core_->Dispatch(req, w);
    // A body the handler did not read must be consumed before the next request can be parsed;
    // a small rest is read past, a large one closes the connection.
    bool bodyLeft = !bodyDone(*parser);
    if (bodyLeft && !stalled && (!expectContinue || continueSent)) {
      char sink[16384];
      size_t drained = 0;
      while (!bodyDone(*parser) && drained <= kMaxBodyDrainBytes) {
        auto n = req.Read(std::span<char>(sink, sizeof sink));
        if (!n || *n == 0) break;
        drained += *n;
      }
      bodyLeft = !bodyDone(*parser);
    }
    closing = answered() || closing || bodyLeft;
    // A body that breaks its framing is the client's error, whatever the handler made of the
    // read error (an empty body, a 500): answered 400 here, unless the handler already answered
    // with a client error of its own or its head is on the wire.
    if (malformed && !w.headSent() && !(w.status() >= 400 && w.status() < 500)) {
      const bool sent =
          send(RefusalResponse(400, kMalformedBody, core_->options.responseHeaders)).has_value();
      return {.close = true, .linger = sent && !stalled};
    }
    if (closing && !w.headSent()) w.SetHeader("Connection", "close");
    (void)w.Finish();
    Outcome out;
    out.bodyBytes = w.bodyBytes();
    out.close = failed || w.mustClose() || closing;
    // The client may still be sending what nobody read; unless it has stopped (stalled) or the
    // answer could not be sent, it must get the chance to read the answer before the close.
    // A client that waits for "100 Continue" sends nothing more, but a lingering close costs it
    // nothing either.
    out.linger = bodyLeft && !stalled && !failed;
    return out;
  }

  static constexpr std::string_view kStalled = "http: request body stalled";
  static constexpr std::string_view kMalformedBody = "400 Bad Request: malformed chunked body";
  static constexpr size_t kBodyReadBytes = 64 * 1024;
  // A file answered through a transport goes in pieces of this size, each within the stall limit.
  static constexpr uint64_t kTransportFilePiece = 1 << 20;
  // Time for the layer's closing notice; a client that takes nothing for this long gets none.
  static constexpr std::chrono::milliseconds kEndWritesTime{1'000};
  // The most one splice moves, and the pipe's size: kernel memory of this connection while a
  // move is under way, as a socket's receive buffer is.
  static constexpr size_t kSpliceBytes = 1 << 20;

  // Whether a body read failed on the bytes the client sent (a chunk size that is no number, a
  // chunk without its line end, a bad trailer), not on the connection.
  static bool framingError(const boost::system::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
           ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream;
  }

  bool bodyDone(const Parser& parser) const {
    return sizedLeft_ ? *sizedLeft_ == 0 : parser.is_done();
  }

  static std::unexpected<lumodesk::Error> readFailure(const boost::system::error_code& ec) {
    if (ec == beast::error::timeout) return Fail(std::string(kStalled));
    if (ec == boost::asio::error::eof || ec == bhttp::error::partial_message)
      return Fail("unexpected EOF");
    return Fail(ec.message());
  }

  // The next bytes of a body of known length: first what came with the head, then from the
  // socket into out, without the parser's copy through its own buffer. Never reads past the
  // body, so that a next request stays in the socket.
  Result<size_t> readSized(std::span<char> out) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), *sizedLeft_));
    size_t got = 0;
    if (buffer_.size() > 0) {
      got = std::min(want, buffer_.size());
      std::memcpy(out.data(), buffer_.data().data(), got);
      buffer_.consume(got);
    } else {
      iovec iov{out.data(), want};
      boost::system::error_code ec;
      got = stream_.readv(&iov, 1, ec);
      if (ec) return readFailure(ec);
    }
    *sizedLeft_ -= got;
    return got;
  }

  // A body of known length is spliced from the socket through a pipe into the file: the bytes
  // never pass through this process, and no buffer of its own holds them. Bytes that came with
  // the head, chunked bodies, and files or sockets that refuse splice go through a buffer.
  FileRead readBodyToFile(Parser& parser, int file, size_t max, bool& malformed) {
    if (sizedLeft_ && buffer_.size() > 0) {
      const size_t n = std::min(
          {max, buffer_.size(), static_cast<size_t>(std::min<uint64_t>(*sizedLeft_, SIZE_MAX))});
      if (int err =
              WriteAll(file, std::string_view(static_cast<const char*>(buffer_.data().data()), n));
          err != 0)
        return {.writeError = err};
      buffer_.consume(n);
      *sizedLeft_ -= n;
      return {.bytes = n};
    }
    if (sizedLeft_ && spliceable_) {
      if (std::optional<FileRead> r = spliceSized(file, max)) return *r;
    }
    if (!copyBuf_) copyBuf_ = std::make_unique_for_overwrite<char[]>(kBodyReadBytes);
    auto got =
        readBody(parser, std::span<char>(copyBuf_.get(), std::min(max, kBodyReadBytes)), malformed);
    if (!got) return {.read = std::unexpected(got.error())};
    if (int err = WriteAll(file, std::string_view(copyBuf_.get(), *got)); err != 0)
      return {.writeError = err};
    return {.bytes = *got};
  }

  // One splice of at most max bytes of the body (and of the pipe's size) from the socket into the
  // file; nullopt when splice is refused here before anything moved, for the caller's buffer.
  std::optional<FileRead> spliceSized(int file, size_t max) {
    if (!pipeIn_) {
      int p[2];
      // A blocking pipe: a non-blocking end would make the splice from the socket not wait.
      if (::pipe2(p, O_CLOEXEC) != 0) {
        spliceable_ = false;
        return std::nullopt;
      }
      pipeOut_.reset(p[0]);
      pipeIn_.reset(p[1]);
      // Fewer, larger moves; the pipe holds the bytes of one move only, between the two calls.
      // Refused past the user's pipe allowance: the default size then serves.
      (void)::fcntl(pipeIn_.get(), F_SETPIPE_SZ, static_cast<int>(kSpliceBytes));
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(std::min(max, kSpliceBytes), *sizedLeft_));
    const std::chrono::milliseconds stall = core_->options.bodyStall;
    const Clock::time_point start = Clock::now();
    ssize_t n;
    for (;;) {
      // Waits in the kernel for at most the socket's SO_RCVTIMEO (the stall limit).
      n = ::splice(fd_, nullptr, pipeIn_.get(), nullptr, want, SPLICE_F_MOVE);
      if (n > 0) break;
      if (n == 0) return FileRead{.read = Fail("unexpected EOF")};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The stall limit ran out, or a kernel that does not wait there said so at once: then
        // the rest of the limit is waited for here.
        const Clock::time_point now = Clock::now();
        if (stall.count() > 0 && now - start >= stall)
          return FileRead{.read = Fail(std::string(kStalled))};
        if (!stream_.WaitReadable(stall.count() > 0 ? start + stall : Clock::time_point::max()))
          return FileRead{.read = Fail(std::string(kStalled))};
        continue;
      }
      if (errno == EINVAL || errno == ENOSYS) {
        spliceable_ = false;
        return std::nullopt;
      }
      return FileRead{
          .read = readFailure(boost::system::error_code(errno, boost::system::system_category()))};
    }
    *sizedLeft_ -= static_cast<uint64_t>(n);
    if (int err = drainPipe(file, static_cast<size_t>(n)); err != 0) {
      // What is left in the pipe belongs to no later read.
      pipeIn_.reset();
      pipeOut_.reset();
      return FileRead{.writeError = err};
    }
    return FileRead{.bytes = static_cast<size_t>(n)};
  }

  // Moves the n bytes in the pipe into the file: by splice, else (a file system that refuses it)
  // through the buffer. 0 or the errno of the failed write.
  int drainPipe(int file, size_t n) {
    while (n > 0 && spliceToFile_) {
      ssize_t m = ::splice(pipeOut_.get(), nullptr, file, nullptr, n, SPLICE_F_MOVE);
      if (m > 0) {
        n -= static_cast<size_t>(m);
        continue;
      }
      if (m < 0 && errno == EINTR) continue;
      if (m < 0 && errno == EINVAL) {
        spliceToFile_ = false;
        break;
      }
      return m == 0 ? EIO : errno;
    }
    if (n > 0 && !copyBuf_) copyBuf_ = std::make_unique_for_overwrite<char[]>(kBodyReadBytes);
    while (n > 0) {
      ssize_t m = ::read(pipeOut_.get(), copyBuf_.get(), std::min(n, kBodyReadBytes));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return m == 0 ? EIO : errno;
      if (int err = WriteAll(file, std::string_view(copyBuf_.get(), static_cast<size_t>(m))))
        return err;
      n -= static_cast<size_t>(m);
    }
    return 0;
  }

  // Sets malformed when the body breaks its framing.
  Result<size_t> readBody(Parser& parser, std::span<char> out, bool& malformed) {
    if (sizedLeft_) return readSized(out);
    // Beast reads at most the buffer's free capacity at a time, and a buffer sized for a request
    // head holds a few KiB: without room for a whole chunk, a large upload would cost a poll, a
    // read and a write of the caller's per few KiB instead of per 64 KiB.
    if (buffer_.capacity() < kBodyReadBytes) buffer_.reserve(kBodyReadBytes);
    for (;;) {
      auto& body = parser.get().body();
      body.data = out.data();
      body.size = out.size();
      boost::system::error_code rec;
      bhttp::read_some(stream_, buffer_, parser, rec);
      size_t got = out.size() - body.size;
      body.data = nullptr;
      if (rec == bhttp::error::need_buffer) rec = {};
      if (rec) {
        if (framingError(rec)) malformed = true;
        return readFailure(rec);
      }
      if (got > 0 || parser.is_done()) return got;
    }
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<Conn> conn_;
  const int fd_;
  FdStream stream_;
  beast::flat_buffer buffer_;
  // Bytes of the current request's body still to come, when it has a Content-Length.
  std::optional<uint64_t> sizedLeft_;
  // The pipe of splices, made at the first one; whether this socket and the file take splice.
  UniqueFd pipeIn_;
  UniqueFd pipeOut_;
  bool spliceable_ = true;
  bool spliceToFile_ = true;
  std::unique_ptr<char[]> copyBuf_;  // made at the first read that needs it
  std::string remote_;
  std::string local_;
  // The layer the bytes go through, when wrapConnection made one; the key its client proved.
  std::unique_ptr<Transport> transport_;
  std::string peerFingerprint_;
};

}  // namespace

void ServeConnection(std::shared_ptr<Core> core, std::shared_ptr<Conn> conn) {
  {
    Connection connection(core, conn);
    connection.Run();
    connection.Finish();
  }
  core->Release(*conn);
}

}  // namespace lumodesk::http::detail
