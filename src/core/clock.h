// Times as the program passes them around: 64-bit milliseconds since the Unix epoch.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace lumodesk {

inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Modification time in whole milliseconds since the Unix epoch.
inline int64_t MtimeMs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Modification time in nanoseconds since the Unix epoch.
inline int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace lumodesk
