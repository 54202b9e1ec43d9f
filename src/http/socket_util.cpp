/*
 * Helpers the connection code uses on raw sockets: sending a file range with the server's error
 * texts, a non-waiting check for a departed client, a ready-made refusal answer, and a close that
 * drains for a bounded time. None of them closes the descriptor it is given.
 */
#include "http/socket_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.h"
#include "http/response.h"
#include "http/server.h"

namespace lumodesk::http::detail {

// Zero is success and kFileEnded a file shorter than promised; any other value becomes a socket
// write error.
Status SendFileRange(int sock, int file, uint64_t offset, uint64_t length) {
  off_t at = static_cast<off_t>(offset);
  const int err = SendFileAll(sock, file, at, length);
  if (err == 0) return {};
  if (err == kFileEnded) return Fail("read: file shrank while being sent");
  return std::unexpected(SocketWriteError(err));
}

bool PeerClosed(int fd) {
  // A zero timeout makes poll return at once; POLLRDHUP reports the client's half-close, and
  // POLLHUP or POLLERR, reported even unasked, a reset.
  pollfd p{fd, POLLRDHUP, 0};
  int rc = ::poll(&p, 1, 0);
  return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::string RefusalResponse(int status, std::string_view text, const Headers& extra) {
  std::string body(text);
  body += '\n';
  // The length counts the added newline: text "busy" gives a 5-byte body and "Content-Length: 5".
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
                     "nosniff\r\n";
  for (const auto& [name, value] : extra.fields()) head += name + ": " + value + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

void LingeringClose(int fd, std::chrono::milliseconds time, size_t bytes) {
  using Clock = std::chrono::steady_clock;
  // The FIN goes out after the answer: a client that reads it learns that nothing follows.
  ::shutdown(fd, SHUT_WR);
  const auto end = Clock::now() + time;
  char sink[65536];
  size_t dropped = 0;
  while (dropped < bytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // left is rounded down to whole milliseconds, so under 1 ms counts as expired and poll never
    // gets a zero timeout that would spin.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client closed (or the server's stop cut the connection)
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace lumodesk::http::detail
