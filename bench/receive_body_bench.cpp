// The receiving side of an upload body: the HTTP server's Request::ReadToFile (spliced inside the
// kernel) against Request::Read through a 64 KiB buffer and a write, each storing the body of a
// POST with a Content-Length into a file in /tmp, over a TCP connection on loopback from a sender
// that uses sendfile, from a cached file (256 MiB, or LUMODESK_BENCH_FILE). Open sockets: run
// inside a private network namespace
// (`unshare -n sh -c 'ip link set lo up && build/receive_body_bench'`).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/fd.h"
#include "http/http.h"
#include "lib/random_file.h"

namespace {

using lumodesk::UniqueFd;
using namespace lumodesk::http;

const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

// A server whose /read and /file store each body in one file, and note how much was stored.
struct Receiver {
  Server server{ServerOptions{}};
  uint16_t port = 0;
  std::string path = "/tmp/lumodesk-bench-received.bin";
  std::mutex mu;
  uint64_t bytes = 0;

  Receiver() {
    server.Handle("/read", [this](Request& r, ResponseWriter& w) {
      UniqueFd out(open());
      std::vector<char> buf(64 << 10);
      uint64_t n = 0;
      for (;;) {
        auto got = r.Read(buf);
        if (!got || *got == 0) break;
        if (lumodesk::WriteAll(out.get(), std::string_view(buf.data(), *got)) != 0) break;
        n += *got;
      }
      done(w, n);
    });
    server.Handle("/file", [this](Request& r, ResponseWriter& w) {
      UniqueFd out(open());
      uint64_t n = 0;
      for (;;) {
        FileRead got = r.ReadToFile(out.get(), 1 << 20);
        if (got.writeError != 0 || !got.read || got.bytes == 0) break;
        n += got.bytes;
      }
      done(w, n);
    });
    auto ep = server.Listen("127.0.0.1:0");
    if (!ep) {
      std::fprintf(stderr, "listen: %s (inside `unshare -n` with lo up?)\n",
                   ep.error().message.c_str());
      std::exit(2);
    }
    port = ep->port;
    server.Serve();
  }
  ~Receiver() {
    server.Shutdown(std::chrono::seconds(2));
    ::unlink(path.c_str());
  }
  int open() { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
  void done(ResponseWriter& w, uint64_t n) {
    {
      std::lock_guard lock(mu);
      bytes = n;
    }
    (void)w.Write("OK");
  }
};

// One upload of the file to the route, as the program's client sends it: head, then sendfile.
bool upload(const Receiver& rx, const std::string& route, const std::string& path, off_t size) {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(rx.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  const std::string head = "POST " + route +
                           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(size) +
                           "\r\nConnection: close\r\n\r\n";
  if (!lumodesk::SendAll(sock.get(), head, std::nullopt, MSG_MORE)) return false;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  off_t offset = 0;
  if (lumodesk::SendFileAll(sock.get(), file.get(), offset, static_cast<uint64_t>(size)) != 0)
    return false;
  char answer[512];
  while (::read(sock.get(), answer, sizeof answer) > 0) {
  }
  return true;
}

void receive(benchmark::State& state, const std::string& route) {
  const std::string path = lumodesk::bench::RandomBenchFile();
  const auto size = static_cast<off_t>(std::filesystem::file_size(path));
  Receiver rx;
  for (auto _ : state) {
    if (!upload(rx, route, path, size)) state.SkipWithError("upload failed");
    // The answer comes after the body is stored.
    std::lock_guard lock(rx.mu);
    if (rx.bytes != static_cast<uint64_t>(size)) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_ReceiveReadWrite(benchmark::State& state) { receive(state, "/read"); }
void BM_ReceiveToFile(benchmark::State& state) { receive(state, "/file"); }
BENCHMARK(BM_ReceiveReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiveToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
