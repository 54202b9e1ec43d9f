// Giving memory back after bursts. Every connection has its own thread, and glibc gives busy
// threads arenas of their own; what a burst of requests frees stays with those arenas unless it
// is handed back. (The allocator's thresholds are the program's to set, in main.)
#include <malloc.h>

#include <mutex>

#include "http/limits.h"
#include "http/server_core.h"

namespace lumodesk::http::detail {

void ReturnFreedMemory(Core& core) {
  std::unique_lock lock(core.trimMu, std::try_to_lock);
  if (!lock.owns_lock()) return;  // another thread is trimming right now
  if (::mallinfo2().fordblks >= kTrimSlackBytes) ::malloc_trim(0);
}

}  // namespace lumodesk::http::detail
