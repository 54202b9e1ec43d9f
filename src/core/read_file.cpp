#include "core/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clock.h"

namespace lumodesk {

std::optional<FileText> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<FileText> out;
  if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
    std::string text;
    char buf[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n == 0) out = FileText{std::move(text), MtimeMs(st)};
  }
  ::close(fd);
  return out;
}

}  // namespace lumodesk
