/*
 * Prefixes each message with a local timestamp, ends it with a newline, and writes it to standard
 * error under one mutex, looping over partial writes.
 */
#include "core/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

namespace lumodesk {

void LogLine(std::string_view message) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per line keeps lines from different threads whole.
  static std::mutex mu;
  std::lock_guard lock(mu);
  size_t off = 0;
  while (off < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // A failed or empty write drops the rest of the line rather than retrying.
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace lumodesk
