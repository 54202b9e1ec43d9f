// The executable's entry. Settings that hold for the whole process are made here, once, before
// any thread starts: the libraries never change them, so each test binary and tool that links
// them decides for itself.
#include <malloc.h>

#include <csignal>

#include "app/app.h"
#include "http/limits.h"

namespace {

void configureProcess() {
  // A client or peer that leaves mid-answer must end that write with EPIPE, not the process:
  // file bodies go out by sendfile(2), which has no MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);
  // Every connection has its own thread, and glibc gives busy threads arenas of their own. Fixed
  // thresholds instead of glibc's sliding ones: after one large answer is freed, the sliding ones
  // rise to tens of MB, and then every thread arena keeps that much of freed memory at its top,
  // where malloc_trim does not reach.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(lumodesk::http::kMallocMmapThreshold));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(lumodesk::http::kMallocTrimThreshold));
}

}  // namespace

int main(int argc, char** argv) {
  configureProcess();
  return lumodesk::app::Main(argc, argv);
}
