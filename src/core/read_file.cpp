/*
 * Reads one file whole through a single descriptor, so the size check, the content and the
 * modification time all come from the same open file.
 */
#include "core/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/clock.h"
#include "core/fd.h"

namespace lumodesk {

std::optional<FileText> ReadWholeFile(const std::string& path, size_t maxBytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  std::optional<FileText> out;
  if (::fstat(fd.get(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      !(S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxBytes)) {
    std::string text;
    char buf[16384];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error, or a chunk that would pass maxBytes, drops the whole result; end of file (0)
      // leaves ok true and ends the loop.
      if (n < 0 || text.size() + static_cast<size_t>(n) > maxBytes) ok = false;
      if (n <= 0 || !ok) break;
      text.append(buf, static_cast<size_t>(n));
    }
    if (ok) out = FileText{std::move(text), MtimeMs(st)};
  }
  return out;
}

}  // namespace lumodesk
