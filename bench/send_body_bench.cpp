// The upload body of a send: CopyFileToSocket with sendfile(2) against the plain read/write loop,
// over a TCP connection on loopback to a reader that discards, from a cached file (256 MiB, or
// LUMODESK_BENCH_FILE). And the digest of one file asked for by three parallel jobs, with the
// count of file readings. Open sockets: run inside a private network namespace
// (`unshare -n sh -c 'ip link set lo up && build/send_body_bench'`).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "lib/random_file.h"
#include "sync/peer_client/digest_cache.h"
#include "sync/peer_client/peer_send.h"

namespace {

using lumodesk::UniqueFd;
using namespace lumodesk::sync;

// Sends need the process to ignore SIGPIPE, as the program's main does; this main is the
// benchmark library's.
const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// A connected pair over loopback: the sender's end (non-blocking, no-delay like a peer
// connection) and a thread that reads everything and drops it.
struct Sink {
  UniqueFd sender;
  std::thread reader;
  Sink() {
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
    sender.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(2);
    int one = 1;
    ::setsockopt(sender.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(sender.get(), F_SETFL, ::fcntl(sender.get(), F_GETFL) | O_NONBLOCK);
    int c = ::accept(listener.get(), nullptr, nullptr);
    reader = std::thread([c] {
      std::vector<char> buf(1 << 20);
      while (::read(c, buf.data(), buf.size()) > 0) {
      }
      ::close(c);
    });
  }
  ~Sink() {
    sender.reset();
    reader.join();
  }
};

void bodyCopy(benchmark::State& state, BodyCopy mode) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  Sink sink;
  for (auto _ : state) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto r = CopyFileToSocket(file.get(), path, sink.sender.get(), size, mode,
                              std::chrono::seconds(60), [](int64_t) {});
    if (!r.status) state.SkipWithError(r.status.error().message.c_str());
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_BodySendfile(benchmark::State& state) { bodyCopy(state, BodyCopy::kSendfile); }
void BM_BodyReadWrite(benchmark::State& state) { bodyCopy(state, BodyCopy::kReadWrite); }
BENCHMARK(BM_BodySendfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BodyReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three jobs ask for one file's metadata at once, as a parallel send to three devices does.
void BM_DigestForThreeJobs(benchmark::State& state) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  int64_t reads = 0;
  for (auto _ : state) {
    DigestCache cache;
    std::vector<std::thread> jobs;
    for (int i = 0; i < 3; ++i)
      jobs.emplace_back([&] { benchmark::DoNotOptimize(cache.Get(path)); });
    for (auto& j : jobs) j.join();
    reads += cache.Reads();
  }
  state.counters["readsPerSend"] = static_cast<double>(reads) / state.iterations();
  state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(path));
}
BENCHMARK(BM_DigestForThreeJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
