// The minimal receiving server that bench/transfer.sh measures our uploads against: one
// connection at a time, the request head read up to its blank line, then exactly Content-Length
// bytes written to a new file in DIR (upload_0, upload_1, ...) through a 64 KiB buffer, and a 200
// answer. No checks, no progress, no digest: the upper bound of what an HTTP receiver on this
// machine can do. A client that asks "Expect: 100-continue" gets its 100 at once, so that no
// client waits out its own timeout before the body (curl waits a second).
// With "sync" after DIR, each file is flushed to the disk (fsync) before the answer, as our
// receiver does before it reports a file received: the fair limit for a durable receiver.
//
// Usage: upload_sink_bench ADDRESS PORT DIR [sync]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void serve(int conn, const std::string& dir, int index, bool sync) {
  std::vector<char> buf(65536);
  std::string head;
  size_t bodyStart = std::string::npos;
  while (bodyStart == std::string::npos) {
    ssize_t n = read(conn, buf.data(), buf.size());
    if (n <= 0) return;
    head.append(buf.data(), static_cast<size_t>(n));
    bodyStart = head.find("\r\n\r\n");
  }
  long long length = 0;
  bool expectsContinue = false;
  for (size_t at = 0; at < bodyStart;) {
    size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
      length = std::atoll(line.c_str() + 15);
    if (strncasecmp(line.c_str(), "Expect:", 7) == 0 && strcasestr(line.c_str(), "100-continue"))
      expectsContinue = true;
    at = end + 2;
  }
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  if (expectsContinue && !writeAll(conn, kContinue, sizeof kContinue - 1)) return;
  const std::string path = dir + "/upload_" + std::to_string(index);
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  const std::string early = head.substr(bodyStart + 4);
  long long left = length - static_cast<long long>(early.size());
  bool ok = writeAll(out, early.data(), early.size());
  while (ok && left > 0) {
    ssize_t n = read(conn, buf.data(), std::min<long long>(left, buf.size()));
    if (n <= 0) break;
    ok = writeAll(out, buf.data(), static_cast<size_t>(n));
    left -= n;
  }
  if (ok && sync) ok = fsync(out) == 0;
  close(out);
  if (!ok) return;
  static const char kAnswer[] =
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK";
  writeAll(conn, kAnswer, sizeof kAnswer - 1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool sync = argc == 5 && std::strcmp(argv[4], "sync") == 0;
  if (argc != 4 && !sync) {
    std::fprintf(stderr, "usage: %s ADDRESS PORT DIR [sync]\n", argv[0]);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::perror("listen");
    return 1;
  }
  for (int index = 0;; ++index) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve(conn, argv[3], index, sync);
    close(conn);
  }
}
