// Request heads, bodies (chunked or sized) and pipelined requests, as one connection of the server
// reads them: the input is what a client sends before it closes its side. The handlers read bodies
// the two ways handlers do (whole, bounded; streamed) and look at what they were given.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "fuzz_support.h"
#include "http/http.h"
#include "http/server_core.h"

namespace http = lumodesk::http;
using lumodesk::fuzz::Require;

namespace {

std::shared_ptr<http::detail::Core> MakeCore() {
  http::ServerOptions options;
  options.maxHeaderBytes = 8192;  // small, so that the fuzzer reaches the bound
  auto core = std::make_shared<http::detail::Core>(options);
  core->routes["/body"] = [](http::Request& req, http::ResponseWriter& w) {
    auto body = req.ReadBody(4096);
    if (body && req.contentLength) Require(body->size() == *req.contentLength, "sized body");
    w.SetHeader("Content-Type", "text/plain");
    (void)w.Write(body ? *body : body.error().message);
  };
  core->fallback = [](http::Request& req, http::ResponseWriter& w) {
    uint64_t total = 0;
    char buf[97];  // odd-sized, so that pieces end anywhere in a chunk
    for (;;) {
      auto n = req.Read(std::span<char>(buf, sizeof buf));
      if (!n || *n == 0) break;
      Require(*n <= sizeof buf, "read within the buffer");
      total += *n;
    }
    if (req.contentLength) Require(total <= *req.contentLength, "no more than the length");
    Require(req.path.find('?') == std::string::npos ||
                req.target.find("%3F") != std::string::npos ||
                req.target.find("%3f") != std::string::npos,
            "the query is not part of the path");
    (void)w.Write(req.query.Get("name") + req.headers.Get("Host") + std::to_string(total));
  };
  return core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;  // fits the socket buffer, so that the write cannot block
  static auto core = MakeCore();
  int fds[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fds[0], data + done, size - done);
    Require(n > 0, "write request");
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  // The answers are read as they come, so that many pipelined requests cannot fill the buffer.
  std::thread reader([fd = fds[0]] {
    char sink[16384];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
  });
  auto conn = std::make_shared<http::detail::Conn>();
  conn->id = 1;
  conn->fd = fds[1];
  {
    std::lock_guard lock(core->mu);
    core->conns[conn->id] = conn;
  }
  http::detail::ServeConnection(core, conn);  // closes fds[1]
  reader.join();
  ::close(fds[0]);
  return 0;
}
