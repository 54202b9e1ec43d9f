// Giving memory back after bursts. Every connection has its own thread, and glibc gives busy
// threads arenas of their own; what a burst of requests frees stays with those arenas unless it
// is handed back.
#include <malloc.h>

#include <mutex>

#include "http/limits.h"
#include "http/server_core.h"

namespace lumodesk::http::detail {

void TuneAllocatorForBursts() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fixed thresholds instead of glibc's sliding ones: after one large answer is freed, the
    // sliding ones rise to tens of MB, and then every thread arena keeps that much of freed
    // memory at its top, where malloc_trim does not reach.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMallocMmapThreshold));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMallocTrimThreshold));
  });
}

void ReturnFreedMemory(Core& core) {
  std::unique_lock lock(core.trimMu, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is trimming right now
  if (::mallinfo2().fordblks >= kTrimSlackBytes) ::malloc_trim(0);
}

}  // namespace lumodesk::http::detail
