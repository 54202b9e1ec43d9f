// TLS between two devices: what a handshake costs by key type, and how fast a file goes through
// TlsConnection::SendFile against the plain protocol's sendfile(2) and read/write loops, over a
// TCP connection on loopback to a reader that decrypts and discards, from a cached file (256 MiB,
// or LUMODESK_BENCH_FILE). The chunked variants show the chunk size that SendFile uses without
// kernel TLS. Open sockets: run inside a private network namespace (bench/tls.sh does).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "lib/random_file.h"
#include "sync/identity/device_identity.h"
#include "sync/identity/tls_connection.h"
#include "sync/identity/tls_context.h"

namespace {

using lumodesk::Deadline;
using lumodesk::UniqueFd;
using namespace lumodesk::sync;

// Sends need the process to ignore SIGPIPE, as the program's main does; this main is the
// benchmark library's.
const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

// A connected loopback TCP pair: the sender's end (no-delay, like a peer connection) and the
// receiver's.
std::pair<UniqueFd, UniqueFd> loopbackPair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("loopback listener (inside `unshare -n` with lo up?)");
    std::exit(2);
  }
  UniqueFd sender(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
  int one = 1;
  ::setsockopt(sender.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  UniqueFd receiver(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(sender), std::move(receiver)};
}

const DeviceIdentity& identity(int which, KeyType type) {
  static const DeviceIdentity p256[] = {*DeviceIdentity::Generate(KeyType::kP256),
                                        *DeviceIdentity::Generate(KeyType::kP256)};
  static const DeviceIdentity ed[] = {*DeviceIdentity::Generate(KeyType::kEd25519),
                                      *DeviceIdentity::Generate(KeyType::kEd25519)};
  return type == KeyType::kP256 ? p256[which] : ed[which];
}

// A full handshake, both halves on their own threads as on two devices, over a socket pair (no
// TCP set-up in the figure).
void BM_Handshake(benchmark::State& state) {
  const auto type = static_cast<KeyType>(state.range(0));
  const TlsContext server = *TlsContext::Server(identity(0, type));
  const TlsContext client = *TlsContext::Client(identity(1, type));
  const std::string expected = identity(0, type).Fingerprint();
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::exit(2);
    std::optional<lumodesk::Result<TlsConnection>> accepted;
    std::thread serving(
        [&] { accepted = TlsConnection::Accept(server, UniqueFd(fds[0]), soon()); });
    auto connected = TlsConnection::Connect(client, UniqueFd(fds[1]), expected, soon());
    serving.join();
    if (!connected || !*accepted) state.SkipWithError("handshake failed");
  }
  state.SetLabel(type == KeyType::kP256 ? "P-256" : "Ed25519");
}
BENCHMARK(BM_Handshake)
    ->Arg(static_cast<int>(KeyType::kP256))
    ->Arg(static_cast<int>(KeyType::kEd25519))
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A TLS connection over loopback whose receiving end reads everything on a thread and drops it:
// decrypted, as the receiving device does, or as it comes, to see the sender's side alone, as two
// devices on a LAN do.
struct TlsSink {
  std::optional<TlsConnection> sender;
  std::thread reader;
  explicit TlsSink(bool decrypt = true) {
    auto [out, in] = loopbackPair();
    static const TlsContext server = *TlsContext::Server(identity(0, kDefaultKeyType));
    static const TlsContext client = *TlsContext::Client(identity(1, kDefaultKeyType));
    std::optional<lumodesk::Result<TlsConnection>> accepted;
    std::thread serving([&] { accepted = TlsConnection::Accept(server, std::move(in), soon()); });
    auto connected = TlsConnection::Connect(client, std::move(out),
                                            identity(0, kDefaultKeyType).Fingerprint(), soon());
    serving.join();
    if (!connected || !*accepted) std::exit(2);
    sender.emplace(std::move(*connected));
    reader = std::thread([conn = std::move(**accepted), decrypt]() mutable {
      std::vector<char> buf(1 << 20);
      for (;;) {
        if (!decrypt) {
          if (lumodesk::PollUntil(conn.Fd(), POLLIN, std::nullopt) != 0) break;
          const ssize_t n = ::read(conn.Fd(), buf.data(), buf.size());
          if (n == 0 || (n < 0 && errno != EAGAIN)) break;
          continue;
        }
        auto n = conn.Read(buf, std::nullopt);
        if (!n || *n == 0) break;
      }
    });
  }
  ~TlsSink() {
    (void)sender->Close(soon());
    reader.join();
  }
};

// The plain protocol's ways, over the same loopback, to a reader that drops what it reads.
struct PlainSink {
  UniqueFd sender;
  std::thread reader;
  PlainSink() {
    auto [out, in] = loopbackPair();
    sender = std::move(out);
    reader = std::thread([c = std::move(in)] {
      std::vector<char> buf(1 << 20);
      while (::read(c.get(), buf.data(), buf.size()) > 0) {
      }
    });
  }
  ~PlainSink() {
    sender.reset();
    reader.join();
  }
};

int64_t benchFileSize(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

void BM_PlainSendfile(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const int64_t size = benchFileSize(path);
  PlainSink sink;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    off_t offset = 0;
    if (lumodesk::SendFileAll(sink.sender.get(), file.get(), offset, size) != 0) {
      state.SkipWithError("sendfile failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainSendfile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainChunks(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const int64_t size = benchFileSize(path);
  const auto chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buf(chunk);
  PlainSink sink;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    for (int64_t off = 0; off < size;) {
      const ssize_t n = ::pread(file.get(), buf.data(), chunk, off);
      if (n <= 0 || !lumodesk::SendAll(sink.sender.get(), {buf.data(), size_t(n)})) {
        state.SkipWithError("copy failed");
        break;
      }
      off += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_PlainChunks)->Arg(256 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TlsSendFile(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const int64_t size = benchFileSize(path);
  TlsSink sink(state.range(0) != 0);
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    if (auto sent = sink.sender->SendFile(file.get(), 0, size, soon()); !sent) {
      state.SkipWithError(sent.error().message.c_str());
    }
  }
  state.SetLabel(std::string(sink.sender->KernelSend() ? "kernel TLS" : "userspace") +
                 (state.range(0) != 0 ? ", decrypted" : ", not decrypted"));
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_TlsSendFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// SendFile's userspace loop with other chunk sizes.
void BM_TlsChunks(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const int64_t size = benchFileSize(path);
  const auto chunk = static_cast<size_t>(state.range(0));
  std::vector<char> buf(chunk);
  TlsSink sink;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (auto _ : state) {
    for (int64_t off = 0; off < size;) {
      const ssize_t n = ::pread(file.get(), buf.data(), chunk, off);
      if (n <= 0 || !sink.sender->Write({buf.data(), size_t(n)}, soon())) {
        state.SkipWithError("copy failed");
        break;
      }
      off += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_TlsChunks)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
