// Response heads as this device reads them from peers it sends to: status line, fields, and the
// body bytes that arrived with the head.
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "http/client.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int fds[2];
  Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fds[0], data + done, size - done);
    Require(n > 0, "write response");
    done += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  auto head = lumodesk::http::ReadResponseHead(
      fds[1], std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (head) {
    Require(head->status >= 0 && head->status <= 999, "status has three digits");
    Require(head->leftover.size() <= size, "leftover comes from the input");
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
